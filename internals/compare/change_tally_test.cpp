#include "internals/compare/change_tally.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "internals/report/change_rows.h"

namespace dosacor::compare {
namespace {

using report::ChangeKind;

FormulaRow Row(const std::string& colour, std::string colourant, std::string amount,
               std::string package = "0,9 L", std::string name = "Azul",
               std::string collection = "TONS") {
  return {"id-" + colour,
          {colour, "ACRILICO", "P", "900"},
          {std::move(colourant), std::move(amount), std::move(collection), std::move(name),
           std::move(package)}};
}

using Rows = std::vector<FormulaRow>;

unsigned Bits(std::initializer_list<ChangeKind> kinds) {
  unsigned bits = 0;
  for (ChangeKind kind : kinds) bits |= 1u << kind;
  return bits;
}

TEST(ChangeTallyTest, ClassifiesEachChangedFormulaByWhatChanged) {
  const Rows two = {Row("IQ-1", "PRETO", "1.50"), Row("IQ-1", "AZUL", "2.00")};
  struct Case {
    const char* name;
    Rows after;
    unsigned kinds;
  };
  const Case cases[] = {
      {"amount", {Row("IQ-1", "PRETO", "1.75"), Row("IQ-1", "AZUL", "2.00")}, Bits({report::kAmounts})},
      {"colourant added",
       {two[0], two[1], Row("IQ-1", "AMARELO", "0.25")},
       Bits({report::kColourants})},
      {"colourant removed", {two[1]}, Bits({report::kColourants})},
      {"colourant swapped, same count",
       {two[0], Row("IQ-1", "VERDE", "2.00")},
       Bits({report::kColourants})},
      {"row repeated", {two[0], two[1], two[1]}, Bits({report::kColourants})},
      {"package label",
       {Row("IQ-1", "PRETO", "1.50", "0,9 LT"), Row("IQ-1", "AZUL", "2.00", "0,9 LT")},
       Bits({report::kPackage})},
      {"colour name",
       {Row("IQ-1", "PRETO", "1.50", "0,9 L", "Azul Mar"),
        Row("IQ-1", "AZUL", "2.00", "0,9 L", "Azul Mar")},
       Bits({report::kColourName})},
      {"collection",
       {Row("IQ-1", "PRETO", "1.50", "0,9 L", "Azul", "CLASSICOS"),
        Row("IQ-1", "AZUL", "2.00", "0,9 L", "Azul", "CLASSICOS")},
       Bits({report::kCollection})},
      {"amount, package and name at once",
       {Row("IQ-1", "PRETO", "1.25", "0,9 LT", "Azul Mar"),
        Row("IQ-1", "AZUL", "2.00", "0,9 LT", "Azul Mar")},
       Bits({report::kAmounts, report::kPackage, report::kColourName})},
      {"values regrouped across rows",
       {Row("IQ-1", "PRETO", "1.50", "0,9 L", "Azul"), Row("IQ-1", "AZUL", "2.00", "0,9 L", "Azul")},
       0},
  };
  // The last case is the first formula itself, with the names spread differently below.
  for (const Case& c : cases) {
    ChangeTally tally(nullptr);
    Rows before = two;
    Rows after = c.after;
    unsigned kinds = c.kinds;
    if (kinds == 0) {
      before = {Row("IQ-1", "PRETO", "1.50", "0,9 L", "A"), Row("IQ-1", "AZUL", "2.00", "0,9 L", "B")};
      after = {Row("IQ-1", "PRETO", "1.50", "0,9 L", "B"), Row("IQ-1", "AZUL", "2.00", "0,9 L", "A")};
      kinds = Bits({report::kOther});
    }
    ASSERT_TRUE(tally.Visit("id-IQ-1", before, after).ok());
    report::Changes changes;
    tally.Finish(&changes);
    EXPECT_EQ(1u, changes.changed) << c.name;
    for (size_t kind = 0; kind < report::kKinds; ++kind) {
      const uint64_t expected = (kinds >> kind) & 1u;
      EXPECT_EQ(expected, changes.by_kind[kind].formulas) << c.name << ", " << kind;
      EXPECT_EQ(expected, changes.by_kind[kind].examples.size()) << c.name << ", " << kind;
    }
  }
}

TEST(ChangeTallyTest, ARareKindKeepsItsExamplesBesideAFrequentOne) {
  ChangeTally tally(nullptr);
  for (int n = 100; n < 130; ++n) {
    const std::string colour = "IQ-" + std::to_string(n);
    ASSERT_TRUE(tally.Visit("id-" + colour, {Row(colour, "PRETO", "1.00")},
                            {Row(colour, "PRETO", "1.00", "18 LT")})
                    .ok());
  }
  ASSERT_TRUE(
      tally.Visit("id-IQ-900", {Row("IQ-900", "PRETO", "1.00")}, {Row("IQ-900", "PRETO", "3.00")})
          .ok());
  report::Changes changes;
  tally.Finish(&changes);
  EXPECT_EQ(31u, changes.changed);
  EXPECT_EQ(30u, changes.by_kind[report::kPackage].formulas);
  EXPECT_EQ(report::kExamples, changes.by_kind[report::kPackage].examples.size());
  ASSERT_EQ(1u, changes.by_kind[report::kAmounts].examples.size());
  EXPECT_EQ("IQ-900", changes.by_kind[report::kAmounts].examples[0].key.colour);
  EXPECT_EQ(report::kExamples, changes.changed_examples.size());
}

TEST(ChangeTallyTest, CountsBlankKeysApartAndSubtotalsLargestFirst) {
  ChangeTally tally(nullptr);
  FormulaRow blank = Row("", "PRETO", "1.00");
  FormulaRow other = Row("IQ-2", "PRETO", "1.00");
  other.key.product = "ESMALTE";
  ASSERT_TRUE(tally.Visit("", {}, {Row("x", "PRETO", "1.00")}).ok());  // a row without an id
  ASSERT_TRUE(tally.Visit("id-blank", {}, {blank}).ok());
  ASSERT_TRUE(tally.Visit("id-IQ-1", {Row("IQ-1", "PRETO", "1.00")}, {}).ok());
  ASSERT_TRUE(tally.Visit("id-IQ-2", {}, {other}).ok());
  ASSERT_TRUE(tally.Visit("id-IQ-3", {}, {Row("IQ-3", "PRETO", "1.00")}).ok());
  report::Changes changes;
  tally.Finish(&changes);
  EXPECT_EQ(2u, changes.added);
  EXPECT_EQ(1u, changes.removed);
  EXPECT_EQ(1u, changes.rows_without_id);
  EXPECT_EQ(1u, changes.empty_key.added);
  ASSERT_EQ(1u, changes.empty_key.examples.size());
  ASSERT_EQ(2u, changes.subtotals.size());
  EXPECT_EQ("ACRILICO", changes.subtotals[0].product);
  EXPECT_EQ(1u, changes.subtotals[0].added);
  EXPECT_EQ(1u, changes.subtotals[0].removed);
  EXPECT_EQ("ESMALTE", changes.subtotals[1].product);
}

TEST(ChangeTallyTest, WritesEveryColourantOfEachFormulaThatDiffers) {
  report::ChangeRows rows;
  ChangeTally tally(&rows);
  ASSERT_TRUE(tally.Visit("id-IQ-1",
                          {Row("IQ-1", "PRETO", "1.50"), Row("IQ-1", "AZUL", "2.00")},
                          {Row("IQ-1", "PRETO", "1.75", "0,9 LT"), Row("IQ-1", "AZUL", "2.00", "0,9 LT")})
                  .ok());
  ASSERT_TRUE(tally.Visit("id-IQ-2", {Row("IQ-2", "PRETO", "1.00")}, {Row("IQ-2", "PRETO", "1.00")}).ok());
  ASSERT_TRUE(tally.Visit("id-IQ-3", {Row("IQ-3", "PRETO", "1.00")}, {}).ok());
  // A supplier's value that a spreadsheet would run shows as text.
  ASSERT_TRUE(
      tally.Visit("id-X", {}, {Row("=HYPERLINK(\"http://x/\"&A1)", "@PRETO", "1.00")}).ok());
  const std::string path = ::testing::TempDir() + "/mudancas-" + std::to_string(::getpid()) + ".csv";
  ASSERT_TRUE(rows.WriteTo(path).ok());
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  std::remove(path.c_str());
  EXPECT_EQ(std::string(report::ChangeRows::kHeader) +
                "\"alterada\";\"quantidades,embalagem\";\"id-IQ-1\";\"IQ-1\";\"Azul\";\"ACRILICO\";"
                "\"P\";\"900\";\"0,9 L → 0,9 LT\";\"TONS\";\"AZUL\";\"2,00\";\"2,00\"\n"
                "\"alterada\";\"quantidades,embalagem\";\"id-IQ-1\";\"IQ-1\";\"Azul\";\"ACRILICO\";"
                "\"P\";\"900\";\"0,9 L → 0,9 LT\";\"TONS\";\"PRETO\";\"1,50\";\"1,75\"\n"
                "\"removida\";\"\";\"id-IQ-3\";\"IQ-3\";\"Azul\";\"ACRILICO\";\"P\";\"900\";"
                "\"0,9 L\";\"TONS\";\"PRETO\";\"1,00\";\"\"\n"
                "\"nova\";\"\";\"id-X\";\"'=HYPERLINK(\"\"http://x/"
                "\"\"&A1)\";\"Azul\";\"ACRILICO\";\"P\";"
                "\"900\";\"0,9 L\";\"TONS\";\"'@PRETO\";\"\";\"1,00\"\n",
            text.str());
}

}  // namespace
}  // namespace dosacor::compare
