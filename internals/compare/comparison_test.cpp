#include "internals/compare/comparison.h"

#include <gtest/gtest.h>

namespace dosacor::compare {
namespace {

const report::FormulaKey kKey = {"IQ-1", "ACRILICO", "P", "900"};

RecipeRow Row(std::string colourant, std::string amount, std::string package = "0,9 L") {
  return {std::move(colourant), std::move(amount), "TONS", "Azul", std::move(package)};
}

TEST(ChangedFormulaTest, NamesWhatDiffers) {
  struct Case {
    const char* name;
    std::vector<RecipeRow> before, after;
    std::vector<report::AmountChange> amounts;
    std::vector<report::FieldChange> fields;
  };
  const Case cases[] = {
      {"amount changed",
       {Row("PRETO", "1.50"), Row("AZUL", "2.00")},
       {Row("AZUL", "2.00"), Row("PRETO", "1.75")},
       {{"PRETO", {"1.50"}, {"1.75"}}},
       {}},
      {"colourant added",
       {Row("PRETO", "1.50")},
       {Row("PRETO", "1.50"), Row("AMARELO", "0.25")},
       {{"AMARELO", {}, {"0.25"}}},
       {}},
      {"colourant removed",
       {Row("PRETO", "1.50"), Row("AZUL", "2.00")},
       {Row("AZUL", "2.00")},
       {{"PRETO", {"1.50"}, {}}},
       {}},
      {"row repeated",
       {Row("PRETO", "1.50")},
       {Row("PRETO", "1.50"), Row("PRETO", "1.50")},
       {{"PRETO", {"1.50"}, {"1.50", "1.50"}}},
       {}},
      {"package label",
       {Row("PRETO", "1.50"), Row("AZUL", "2.00")},
       {Row("PRETO", "1.50", "0,9 LT"), Row("AZUL", "2.00", "0,9 LT")},
       {},
       {{"embalagem", "0,9 L", "0,9 LT"}}},
      {"one row of several relabelled",
       {Row("PRETO", "1.50"), Row("AZUL", "2.00")},
       {Row("PRETO", "1.50"), Row("AZUL", "2.00", "0,9 LT")},
       {},
       {{"embalagem", "0,9 L", "0,9 L / 0,9 LT"}}},
  };
  for (const Case& c : cases) {
    report::FormulaExample example = ChangedFormula(kKey, c.before, c.after);
    EXPECT_EQ(kKey, example.key) << c.name;
    EXPECT_EQ(c.amounts, example.amounts) << c.name;
    EXPECT_EQ(c.fields, example.fields) << c.name;
  }
}

}  // namespace
}  // namespace dosacor::compare
