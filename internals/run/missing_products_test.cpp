#include "internals/run/missing_products.h"

#include <gtest/gtest.h>

namespace dosacor::run {
namespace {

TEST(MissingProductsTest, NamesEachProductWithItsFormulas) {
  struct Case {
    std::vector<MissingProduct> missing;
    std::string refusal, finding;
  };
  const Case cases[] = {
      {{{"PISO CORALMUR", 4848}},
       "o produto PISO CORALMUR (4.848 fórmulas) não está nesta entrega; nada foi trocado; use "
       "-permitir-ausentes se ele saiu do catálogo",
       "o produto PISO CORALMUR (4.848 fórmulas) saiu do catálogo com esta entrega "
       "(-permitir-ausentes)"},
      {{{"A", 1}, {"B", 2}},
       "os produtos A (1 fórmula) e B (2 fórmulas) não estão nesta entrega; nada foi trocado; use "
       "-permitir-ausentes se eles saíram do catálogo",
       "os produtos A (1 fórmula) e B (2 fórmulas) saíram do catálogo com esta entrega "
       "(-permitir-ausentes)"},
      {{{"A", 1}, {"B", 2}, {"C", 3}},
       "os produtos A (1 fórmula), B (2 fórmulas) e C (3 fórmulas) não estão nesta entrega; nada "
       "foi trocado; use -permitir-ausentes se eles saíram do catálogo",
       "os produtos A (1 fórmula), B (2 fórmulas) e C (3 fórmulas) saíram do catálogo com esta "
       "entrega (-permitir-ausentes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.refusal, MissingRefusal(c.missing));
    EXPECT_EQ(c.finding, MissingFinding(c.missing));
  }
}

}  // namespace
}  // namespace dosacor::run
