/*
 * Pins the exact Portuguese texts of MissingRefusal and MissingFinding, using hand-built products
 * and files and no database. The first test runs each case through both functions, with the
 * refusal's files left at their empty default. The second gives the refusal files and checks the
 * clause that they add before "nada foi trocado".
 */
#include "internals/run/missing_products.h"

#include <gtest/gtest.h>

namespace dosacor::run {
namespace {

TEST(MissingProductsTest, NamesEachProductWithItsFormulas) {
  struct Case {
    std::vector<MissingProduct> missing;
    std::string refusal, finding;
  };
  // One, two and three products exercise the singular, the pair joined by " e " alone and the list
  // that also needs a comma. A count of 1 keeps "fórmula" singular inside a plural sentence, and
  // 4848 shows the thousands point.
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

// The files the live delivery had and this one lacks, for the reader to look for.
TEST(MissingProductsTest, NamesTheFilesTheLiveDeliveryHadAndThisOneLacks) {
  EXPECT_EQ(
      "o produto PISO CORALMUR (4.848 fórmulas) não está nesta entrega; a entrega publicada em "
      "18/11/2026 tinha o arquivo \"piso-coralmur.txt\", que não está nesta; nada foi trocado; use "
      "-permitir-ausentes se ele saiu do catálogo",
      MissingRefusal({{"PISO CORALMUR", 4848}}, {{"piso-coralmur.txt"}, "18/11/2026"}));
  // One product with two files shows that each noun takes its own number. The names are passed
  // bare: the quotation marks come from the refusal.
  EXPECT_EQ(
      "o produto A (1 fórmula) não está nesta entrega; a entrega publicada em 18/11/2026 tinha os "
      "arquivos \"a.txt\" e \"sub/b.txt\", que não estão nesta; nada foi trocado; use "
      "-permitir-ausentes se ele saiu do catálogo",
      MissingRefusal({{"A", 1}}, {{"a.txt", "sub/b.txt"}, "18/11/2026"}));
}

}  // namespace
}  // namespace dosacor::run
