/*
 * Pins the exact Portuguese report lines and the JSON that are built from a Changes value, along
 * with the number formats they use. No comparison runs here: each test fills a Changes by hand and
 * checks what ChangeLines or ChangesJson makes of it, so counts need not match the length of the
 * example lists. Sample() feeds the main text test and the main JSON test, so a change to it must
 * be carried into the expectations of both.
 */
#include "internals/report/changes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dosacor::report {
namespace {

TEST(ThousandsTest, GroupsDigitsByThree) {
  // The cases sit on both sides of a separator: 999 has none and 1000 gains one. 1000 and 100000
  // also show that a group of zeros keeps its three digits.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},           {37, "37"},          {999, "999"},
      {1000, "1.000"},    {211455, "211.455"}, {1234567, "1.234.567"},
      {100000, "100.000"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(text, Thousands(n)) << n;
}

TEST(PercentTest, OneDecimalWithAComma) {
  EXPECT_EQ("40,0", Percent(40));
  // The argument is already a percentage, not a fraction: 0.017 means 0.017% and rounds to "0,0",
  // while 40 gives "40,0".
  EXPECT_EQ("0,0", Percent(0.017));
  EXPECT_EQ("33,3", Percent(100.0 / 3));
  EXPECT_EQ("100,0", Percent(100));
}

// A duration as the report line gives it: "2,8 s", never "2.827 s".
TEST(DecimalTest, RoundsToOneDecimalWithAComma) {
  EXPECT_EQ("2,8", Decimal(2.827));
  EXPECT_EQ("0,0", Decimal(0.014));
  // Rounds up to one decimal and, unlike Thousands, puts no separator in the thousands, so a long
  // duration can't be misread as having two marks.
  EXPECT_EQ("3601,5", Decimal(3601.49));
}

// Returned by value, so a test may alter its own copy, as the JSON test does with the removal
// limit. There are 37 removed formulas and 12 new colours but no examples of either, which must
// yield counts without example lines.
Changes Sample() {
  Changes c;
  c.table = "dosacor_iquine";
  c.added = 1204;
  c.removed = 37;
  c.changed = 5820;
  c.unchanged = 211455;
  c.colours_before = 300;
  c.colours_added = 12;
  c.colours_removed = 3;
  c.added_examples = {{{"IQ-9", "ACRILICO", "P", "900"}, {}, {}}};
  // One formula covers each shape of an amount change: PRETO has another amount, AMARELO is new
  // (empty before), and AZUL has its row repeated (1.00 once, then twice).
  c.changed_examples = {{{"IQ-1", "ESMALTE", "B1", "3600"},
                         {{"PRETO", {"1.50"}, {"2.50"}},
                          {"AMARELO", {}, {"0.75"}},
                          {"AZUL", {"1.00"}, {"1.00", "1.00"}}},
                         {{"embalagem", "3,6 L", "GALAO"}}}};
  c.colours_removed_examples = {"IQ-7"};
  // The kinds add up to 5800 + 1 + 19 + 1 = 5821, one more than the 5820 changed formulas, because
  // a formula may be of several kinds. IQ-1 stands under three of them.
  c.by_kind[kAmounts] = {5800, c.changed_examples};
  c.by_kind[kColourants] = {1, c.changed_examples};
  c.by_kind[kPackage] = {19, c.changed_examples};
  // IQ-4 is missing from changed_examples, so the text report has to give it a line of its own,
  // marked with its kind.
  c.by_kind[kCollection] = {1, {{{"IQ-4", "ESMALTE", "B1", "900"}, {}, {{"colecao", "A", "B"}}}}};
  return c;
}

TEST(ChangeLinesTest, CountsThenExamples) {
  // IQ-1 appears once although three kinds hold it. Amounts take a decimal comma, an empty side
  // reads "nenhum", repeated amounts are joined by " + ", and field values are quoted.
  const std::vector<std::string> want = {
      "mudanças em dosacor_iquine: 1.204 fórmulas novas, 37 removidas, 5.820 alteradas, "
      "211.455 iguais; 12 cores novas, 3 removidas; alteradas por tipo: quantidades 5.800, "
      "corantes 1, embalagem 19, nome da cor 0, coleção 1, outros 0",
      "fórmula nova: cor IQ-9, produto ACRILICO, base P, capacidade 900",
      "fórmula alterada: cor IQ-1, produto ESMALTE, base B1, capacidade 3600; PRETO: 1,50 → "
      "2,50; AMARELO: nenhum → 0,75; AZUL: 1,00 → 1,00 + 1,00; embalagem: \"3,6 L\" → \"GALAO\"",
      "fórmula alterada (coleção): cor IQ-4, produto ESMALTE, base B1, capacidade 900; colecao: "
      "\"A\" → \"B\"",
      "cor removida: IQ-7"};
  EXPECT_EQ(want, ChangeLines(Sample()));
}

TEST(ChangeLinesTest, RowsWithoutIdAndAnEmptyTable) {
  Changes c;
  c.table = "dosacor_coral";
  c.unchanged = 5;
  // One nonzero count is enough for the clause to appear, with "antes 0" for the other. Nothing
  // changed here, so the clause of the kinds is left out.
  c.rows_without_id = 3;
  EXPECT_EQ(std::vector<std::string>{"mudanças em dosacor_coral: 0 fórmulas novas, 0 removidas, 0 "
                                     "alteradas, 5 iguais; 0 cores novas, 0 removidas; 3 linhas "
                                     "sem id (antes 0)"},
            ChangeLines(c));
  Changes empty;
  empty.table = "dosacor_sw";
  // This flag replaces the whole first line: the counts of removed, changed and equal formulas
  // give way to a sentence saying everything is new.
  empty.live_empty = true;
  empty.added = 2500;
  empty.colours_added = 40;
  EXPECT_EQ(std::vector<std::string>{"mudanças em dosacor_sw: a tabela estava vazia ou é nova; "
                                     "todas as 2.500 fórmulas e 40 cores são novas"},
            ChangeLines(empty));
  Changes blank;
  blank.table = "dosacor_iquine";
  blank.unchanged = 5;
  // The four counts are new, removed, changed and equal: 2 + 1 + 0 + 4 = 7 in the line, kept apart
  // from the 5 equal formulas. The blank colour is printed as it is, leaving "cor ,".
  blank.empty_key = {2, 1, 0, 4, {{{"", "ACRILICO", "P", "900"}, {}, {}}}};
  EXPECT_EQ((std::vector<std::string>{
                "mudanças em dosacor_iquine: 0 fórmulas novas, 0 removidas, 0 alteradas, 5 "
                "iguais; 0 cores novas, 0 removidas; 7 fórmulas com a chave em branco (novas 2, "
                "removidas 1, alteradas 0, iguais 4)",
                "fórmula com a chave em branco: cor , produto ACRILICO, base P, capacidade 900"}),
            ChangeLines(blank));
}

TEST(ChangeLinesTest, OneOfAKindIsSingular) {
  Changes c;
  c.table = "dosacor_iquine";
  // A count of 1 needs the singular in each noun and adjective. With one changed formula the
  // clause of the kinds appears even though all of by_kind is zero.
  c.added = c.removed = c.changed = c.unchanged = 1;
  c.colours_added = c.colours_removed = 1;
  c.rows_without_id = 1;
  c.rows_without_id_before = 1;
  EXPECT_EQ(std::vector<std::string>{"mudanças em dosacor_iquine: 1 fórmula nova, 1 removida, 1 "
                                     "alterada, 1 igual; 1 cor nova, 1 removida; 1 linha sem id "
                                     "(antes 1); alteradas por tipo: quantidades 0, corantes 0, "
                                     "embalagem 0, nome da cor 0, coleção 0, outros 0"},
            ChangeLines(c));
  Changes empty;
  empty.table = "dosacor_sw";
  empty.live_empty = true;
  empty.added = 1;
  empty.colours_added = 1;
  EXPECT_EQ(std::vector<std::string>{"mudanças em dosacor_sw: a tabela estava vazia ou é nova; a "
                                     "única fórmula e a única cor são novas"},
            ChangeLines(empty));
}

TEST(ChangesJsonTest, EveryCountAndExample) {
  Changes c = Sample();
  // Differs from the default of 100, so the check below proves that the run's own limit reaches
  // the JSON.
  c.removal_limit = 30;
  nlohmann::json json = ChangesJson(c);
  EXPECT_EQ(1204, json["formulas_novas"]);
  EXPECT_EQ(37, json["formulas_removidas"]);
  EXPECT_EQ(5820, json["formulas_alteradas"]);
  EXPECT_EQ(211455, json["formulas_iguais"]);
  EXPECT_EQ(12, json["cores_novas"]);
  EXPECT_EQ(3, json["cores_removidas"]);
  // 3 colours removed of the 300 before make 1 percent.
  EXPECT_EQ(1.0, json["cores_removidas_pct"]);
  EXPECT_EQ(30, json["limite_remocao_pct"]);
  EXPECT_EQ(false, json["tabela_vazia"]);
  // The capacity, text in FormulaKey, comes out as a number, and an added formula carries neither
  // "corantes" nor "campos". Amounts become numbers too: "1.50" is 1.5 below.
  EXPECT_EQ(nlohmann::json::parse(R"([{"cor_codigo": "IQ-9", "produto": "ACRILICO", "base": "P",
                                       "capacidade": 900}])"),
            json["exemplos"]["formulas_novas"]);
  EXPECT_EQ(nlohmann::json::parse(R"([{"cor_codigo": "IQ-1", "produto": "ESMALTE", "base": "B1",
      "capacidade": 3600,
      "corantes": [{"corante": "PRETO", "antes": [1.5], "depois": [2.5]},
                   {"corante": "AMARELO", "antes": [], "depois": [0.75]},
                   {"corante": "AZUL", "antes": [1.0], "depois": [1.0, 1.0]}],
      "campos": [{"campo": "embalagem", "antes": "3,6 L", "depois": "GALAO"}]}])"),
            json["exemplos"]["formulas_alteradas"]);
  EXPECT_EQ(nlohmann::json::parse(R"(["IQ-7"])"), json["exemplos"]["cores_removidas"]);
  const nlohmann::json& kinds = json["por_tipo"];
  EXPECT_EQ(5800, kinds["quantidades"]["formulas"]);
  EXPECT_EQ(1, kinds["corantes"]["formulas"]);
  EXPECT_EQ(19, kinds["embalagem"]["formulas"]);
  EXPECT_EQ(0, kinds["nome_cor"]["formulas"]);
  EXPECT_EQ(1, kinds["colecao"]["formulas"]);
  EXPECT_EQ(0, kinds["outros"]["formulas"]);
  EXPECT_EQ("IQ-4", kinds["colecao"]["exemplos"][0]["cor_codigo"]);
  // Unlike the text lines, the JSON repeats under each kind the examples already listed among the
  // changed formulas.
  EXPECT_EQ(json["exemplos"]["formulas_alteradas"], kinds["quantidades"]["exemplos"]);
  // A kind without examples still gives an empty array, not null or a missing key.
  EXPECT_EQ(nlohmann::json::array(), kinds["outros"]["exemplos"]);
}

TEST(ChangesJsonTest, BlankKeysAndSubtotals) {
  Changes c;
  c.empty_key = {1, 0, 2, 3, {{{"", "ACRILICO", "P", "900"}, {}, {}}}};
  // Totals of 13 and 1, in the largest-first order that Changes requires, which is what lets a cut
  // to the first entries keep the largest.
  c.subtotals = {{"ESMALTE", "B1", 5, 1, 7}, {"ACRILICO", "P", 1, 0, 0}};
  nlohmann::json json = ChangesJson(c);
  EXPECT_EQ(nlohmann::json::parse(R"({"novas": 1, "removidas": 0, "alteradas": 2, "iguais": 3,
      "exemplos": [{"cor_codigo": "", "produto": "ACRILICO", "base": "P", "capacidade": 900}]})"),
            json["formulas_chave_vazia"]);
  EXPECT_EQ(nlohmann::json::parse(R"([
      {"produto": "ESMALTE", "base": "B1", "novas": 5, "removidas": 1, "alteradas": 7},
      {"produto": "ACRILICO", "base": "P", "novas": 1, "removidas": 0, "alteradas": 0}])"),
            json["por_produto_base"]);
  EXPECT_FALSE(json.contains("por_produto_base_total"));
  // As the page asks for them: the largest only, and how many there were.
  json = ChangesJson(c, 1);
  EXPECT_EQ(1u, json["por_produto_base"].size());
  EXPECT_EQ("ESMALTE", json["por_produto_base"][0]["produto"]);
  // The total counts the subtotals before the cut: 2, though only one is listed.
  EXPECT_EQ(2u, json["por_produto_base_total"]);
}

}  // namespace
}  // namespace dosacor::report
