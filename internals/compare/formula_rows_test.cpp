#include "internals/compare/formula_rows.h"

#include <gtest/gtest.h>

namespace dosacor::compare {
namespace {

FormulaRow Row(std::string id, std::string colourant = "PRETO", std::string amount = "1.00") {
  return {std::move(id), {"IQ-1", "ACRILICO", "P", "900"}, {colourant, amount, "T", "Azul", "L"}};
}

using Rows = std::vector<FormulaRow>;

// What the merge visited: per id, the colourants before and after.
struct Visited {
  std::string id;
  std::vector<std::string> before, after;
  bool operator==(const Visited&) const = default;
};

std::vector<std::string> Colourants(const Rows& rows) {
  std::vector<std::string> names;
  for (const FormulaRow& row : rows) names.push_back(row.recipe.colourant);
  return names;
}

// Spools `before`, merges `after` with it, and gives what was visited or the merge's error.
Result<std::vector<Visited>> Merged(const Rows& before, const Rows& after) {
  Result<std::unique_ptr<RowSpool>> spool = RowSpool::Create();
  if (!spool.ok()) return spool.status();
  for (const FormulaRow& row : before) {
    Status added = spool.value()->Add(row);
    if (!added.ok()) return added;
  }
  Status rewound = spool.value()->Rewind();
  if (!rewound.ok()) return rewound;
  std::vector<Visited> visited;
  FormulaMerge merge(*spool.value(), [&](const std::string& id, const Rows& was, const Rows& is) {
    visited.push_back({id, Colourants(was), Colourants(is)});
    return Status();
  });
  for (FormulaRow row : after) {
    Status taken = merge.After(std::move(row));
    if (!taken.ok()) return taken;
  }
  Status finished = merge.Finish();
  if (!finished.ok()) return finished;
  return visited;
}

TEST(FormulaMergeTest, VisitsEachIdOnceWithItsRowsOnBothSides) {
  using V = std::vector<Visited>;
  struct Case {
    const char* name;
    Rows before, after;
    V visited;
  };
  const Case cases[] = {
      {"both empty", {}, {}, {}},
      {"live table empty", {}, {Row("a"), Row("b")}, {{"a", {}, {"PRETO"}}, {"b", {}, {"PRETO"}}}},
      {"new catalogue empty", {Row("a"), Row("a", "AZUL")}, {}, {{"a", {"PRETO", "AZUL"}, {}}}},
      {"added, removed and kept around each other",
       {Row("b"), Row("c"), Row("c", "AZUL"), Row("e")},
       {Row("a"), Row("c", "AZUL"), Row("d"), Row("e")},
       {{"a", {}, {"PRETO"}},
        {"b", {"PRETO"}, {}},
        {"c", {"PRETO", "AZUL"}, {"AZUL"}},
        {"d", {}, {"PRETO"}},
        {"e", {"PRETO"}, {"PRETO"}}}},
      {"removed at the end",
       {Row("a"), Row("y"), Row("z")},
       {Row("a")},
       {{"a", {"PRETO"}, {"PRETO"}}, {"y", {"PRETO"}, {}}, {"z", {"PRETO"}, {}}}},
      // Byte order: upper case before lower case, a prefix before what extends it; "" first.
      {"byte order and rows without id",
       {Row(""), Row("B"), Row("a"), Row("ab")},
       {Row(""), Row(""), Row("B"), Row("a"), Row("ab")},
       {{"", {"PRETO"}, {"PRETO", "PRETO"}},
        {"B", {"PRETO"}, {"PRETO"}},
        {"a", {"PRETO"}, {"PRETO"}},
        {"ab", {"PRETO"}, {"PRETO"}}}},
  };
  for (const Case& c : cases) {
    Result<std::vector<Visited>> merged = Merged(c.before, c.after);
    ASSERT_TRUE(merged.ok()) << c.name << ": " << merged.status().message();
    EXPECT_EQ(c.visited, merged.value()) << c.name;
  }
}

TEST(FormulaMergeTest, RefusesIdsOutOfOrder) {
  Result<std::vector<Visited>> after = Merged({Row("a")}, {Row("b"), Row("a")});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ("a comparação recebeu as fórmulas novas fora da ordem dos ids: \"a\" depois de \"b\"",
            after.status().message());
  Result<std::vector<Visited>> before = Merged({Row("c"), Row("b")}, {Row("d")});
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(
      "a comparação recebeu as fórmulas de antes fora da ordem dos ids: \"b\" depois de \"c\"",
      before.status().message());
}

TEST(RowSpoolTest, GivesBackEveryFieldAsWritten) {
  Result<std::unique_ptr<RowSpool>> spool = RowSpool::Create();
  ASSERT_TRUE(spool.ok());
  const FormulaRow written = {"id", {"", "P\xC3\x8D", "B", "NULL"}, {"C", "1.5", "", "N;\"x\"", "E"}};
  ASSERT_TRUE(spool.value()->Add(written).ok());
  ASSERT_TRUE(spool.value()->Rewind().ok());
  FormulaRow read;
  ASSERT_TRUE(spool.value()->Next(&read).value());
  EXPECT_EQ(written.id, read.id);
  EXPECT_EQ(written.key, read.key);
  EXPECT_EQ(written.recipe, read.recipe);
  EXPECT_FALSE(spool.value()->Next(&read).value());
}

TEST(RowOfTest, TakesTheStatementsColumnsOnly) {
  FormulaRow row;
  ASSERT_TRUE(RowOf({"abc", "IQ", "P", "B", "900", "C", "1.00", std::nullopt, "N", "E"}, &row).ok());
  EXPECT_EQ("abc", row.id);
  EXPECT_EQ("NULL", row.recipe.collection);
  EXPECT_FALSE(RowOf({std::nullopt, "", "", "", "", "", "", "", "", ""}, &row).ok());
  EXPECT_FALSE(RowOf({"a", "b"}, &row).ok());
}

}  // namespace
}  // namespace dosacor::compare
