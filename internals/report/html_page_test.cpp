#include "internals/report/html_page.h"

#include <gtest/gtest.h>

namespace dosacor::report {
namespace {

using nlohmann::json;

json Figures() {
  return {{"maquina", "iquine"},
          {"operacao", "validacao"},
          {"sucesso", false},
          {"erro", "a carga <b>removeria</b> \"tudo\""},
          {"banco", "loja"},
          {"servidor", "db:3306"},
          {"duracao_s", 1.5},
          {"arquivos", json::array({{{"arquivo", "f\xE7.csv"},
                                     {"lidas", 1204},
                                     {"gravadas", 1204},
                                     {"ignoradas", 0},
                                     {"avisos", 0},
                                     {"codificacao", "latin1"}}})},
          {"avisos_total", 0},
          {"constatacoes", json::array()},
          {"tabelas", json::array()},
          {"mudancas", nullptr}};
}

TEST(HtmlPageTest, OnePageWithNothingFromOutside) {
  const std::string page = HtmlPage(Figures(), {});
  EXPECT_EQ(0u, page.find("<!DOCTYPE html>\n<html lang=\"pt-BR\">"));
  for (const char* outside : {"<script", "http:", "https:", "src=", "<link", "@import"}) {
    EXPECT_EQ(std::string::npos, page.find(outside)) << outside;
  }
  EXPECT_NE(std::string::npos, page.find("<h1>Validação — iquine</h1>"));
  EXPECT_NE(std::string::npos,
            page.find("Motivo: a carga &lt;b&gt;removeria&lt;/b&gt; &quot;tudo&quot;"));
  EXPECT_NE(std::string::npos, page.find("f\xEF\xBF\xBD.csv"));  // latin1 made U+FFFD
  EXPECT_NE(std::string::npos, page.find("<td class=\"n\">1.204</td>"));
  EXPECT_NE(std::string::npos, page.find("não comparou"));
  EXPECT_NE(std::string::npos, page.find("@page{size:A4"));
}

// The attack: a file named with a right-to-left override reads "corestxt.pdf" where it is shown.
TEST(HtmlPageTest, DirectionControlsAreShownEscaped) {
  json figures = Figures();
  figures["arquivos"][0]["arquivo"] = "cores\u202Efdp.txt";
  figures["erro"] = "\u202A\u202B\u202C\u202D \u2066\u2067\u2068\u2069 \u200E\u200F \u2028";
  const std::string page = HtmlPage(figures, {});
  EXPECT_NE(std::string::npos, page.find("cores\\u202efdp.txt"));
  EXPECT_NE(std::string::npos, page.find("\\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068"
                                         "\\u2069 \\u200e\\u200f \u2028"));
  for (const char* control : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066", "\u2067",
                              "\u2068", "\u2069", "\u200E", "\u200F"}) {
    EXPECT_EQ(std::string::npos, page.find(control)) << control;
  }
}

TEST(HtmlPageTest, TheHistoryOnlyWhenGiven) {
  EXPECT_EQ(std::string::npos, HtmlPage(Figures(), {}).find("Últimas execuções"));
  PageExtras extras;
  extras.history = json::array({{{"quando", "01/12"}, {"linhas", 10}, {"mudancas", 2}},
                                {{"quando", "08/12"}, {"linhas", 12}, {"mudancas", 5}}});
  const std::string page = HtmlPage(Figures(), extras);
  EXPECT_NE(std::string::npos, page.find("<h2>Últimas execuções da marca</h2>"));
  EXPECT_NE(std::string::npos, page.find("08/12"));
}

TEST(HtmlPageTest, ChangesByKindWithTheirFigures) {
  json figures = Figures();
  Changes c;
  c.table = "dosacor_iquine";
  c.added = 1204;
  c.changed = 3;
  c.by_kind[kPackage].formulas = 2;
  c.by_kind[kAmounts].formulas = 1;
  c.colours_removed = 6001;
  c.colours_removed_listed.assign(kListedColours, "IQ-<1>");
  c.changed_listed = {{{"IQ-1", "ACRILICO", "P", "900"},
                       {{"PRETO", {"1.50"}, {"1.75"}}},
                       {{"cor_nome", "Azul", "Azul Céu"}, {"colecao", "Tons", "Tons 2"}}}};
  figures["mudancas"] = ChangesJson(c);
  PageExtras extras;
  extras.changes = &c;
  const std::string page = HtmlPage(figures, extras);
  EXPECT_NE(std::string::npos,
            page.find("<span id=\"formulas_novas\" data-valor=\"1204\">1.204</span>"));
  EXPECT_NE(std::string::npos,
            page.find("<span id=\"por_tipo_embalagem\" data-valor=\"2\">2</span>"));
  EXPECT_NE(std::string::npos, page.find("<li>IQ-&lt;1&gt;</li>"));
  EXPECT_NE(std::string::npos, page.find("Mostradas as primeiras 1.000 de 6.001"));
  EXPECT_NE(std::string::npos, page.find("PRETO: 1,50 → 1,75 ml"));
  // Labels a store manager reads, codes that never wrap, no option names in the text.
  EXPECT_NE(std::string::npos, page.find("<li>nome da cor: “Azul” → “Azul Céu”</li>"));
  EXPECT_NE(std::string::npos, page.find("<li>coleção: “Tons” → “Tons 2”</li>"));
  EXPECT_EQ(std::string::npos, page.find("cor_nome"));
  EXPECT_NE(std::string::npos, page.find("<td class=\"codigo\">IQ-1</td>"));
  EXPECT_NE(std::string::npos, page.find("ul.cores li,td.codigo{white-space:nowrap}"));
  EXPECT_EQ(std::string::npos, page.find("-mudancas"));
}

// The attack: a delivery of a million lines and 250,000 products, every value as long as its
// column allows and made of double quotes (each escaped six times its size). Every list is cut,
// with what was left out said, and the page stays under 3 MB.
TEST(HtmlPageTest, EveryListIsBoundedAndThePageSmall) {
  auto quotes = [](size_t n) { return std::string(n, '"'); };
  json figures = Figures();
  figures["erro"] = quotes(100000);
  figures["arquivos"] = json::array();
  for (int i = 0; i < 100000; ++i) {
    figures["arquivos"].push_back(
        {{"arquivo", quotes(4000)},
         {"lidas", 10},
         {"gravadas", 10},
         {"ignoradas", 0},
         {"avisos", 0},
         {"codificacao", "utf8mb4"}});
  }
  figures["constatacoes"] = json::array();
  for (int i = 0; i < 10000; ++i) figures["constatacoes"].push_back(quotes(5000));
  Changes c;
  c.table = "dosacor_iquine";
  c.changed = 300000;
  c.colours_removed = c.colours_added = 200000;
  c.colours_removed_listed.assign(kListedColours, quotes(40));
  c.colours_added_listed.assign(kListedColours, quotes(40));
  FormulaExample e{{quotes(40), quotes(200), quotes(10), "900"}, {}, {}};
  for (int k = 0; k < 500; ++k) e.amounts.push_back({quotes(40), {"1.50"}, {"1.75"}});
  for (const char* field : {"cor_nome", "embalagem", "colecao"}) {
    e.fields.push_back({field, quotes(200), quotes(200)});
  }
  c.changed_listed.assign(300, e);
  figures["mudancas"] = ChangesJson(c);
  figures["mudancas"]["por_produto_base"] = json::array();
  for (int i = 0; i < 250000; ++i) {
    figures["mudancas"]["por_produto_base"].push_back(
        {{"produto", quotes(200)},
         {"base", quotes(10)},
         {"novas", 250000 - i},
         {"removidas", 0},
         {"alteradas", 0}});
  }
  PageExtras extras;
  extras.changes = &c;
  for (int i = 0; i < 1000; ++i) {
    json first = json::array();
    for (int k = 0; k < 5; ++k) {
      first.push_back({{"origem", quotes(4000)}, {"linha", k}, {"mensagem", quotes(2000)}});
    }
    extras.warnings_by_code.push_back(
        {{"codigo", std::to_string(1000 + i)}, {"quantidade", 7}, {"primeiras", first}});
  }
  std::string page = HtmlPage(figures, extras);
  EXPECT_LT(page.size(), size_t{3} << 20);
  // Figures that hold only what the page lists, with how many there were.
  json& files = figures["arquivos"];
  files.erase(files.begin() + kMostListedOnPage, files.end());
  figures["arquivos_total"] = 100000;
  EXPECT_NE(std::string::npos, HtmlPage(figures, extras).find("… e mais 99.800 arquivos."));
  for (const char* more :
       {"… e mais 99.800 arquivos.", "… e mais 249.800 produtos e bases, com menos mudanças.",
        "Mostradas as primeiras 1.000 de 200.000", "Mostradas as primeiras 50 de 300.000",
        "<li>… e mais 490 corantes</li>", "… e mais 9.950 constatações (todas no relatório JSON).",
        "… e mais 980 códigos de aviso (todos no relatório JSON)."}) {
    EXPECT_NE(std::string::npos, page.find(more)) << more;
  }
}

}  // namespace
}  // namespace dosacor::report
