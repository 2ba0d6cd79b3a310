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
  EXPECT_NE(std::string::npos, page.find("Mostradas as primeiras 5.000 de 6.001"));
  EXPECT_NE(std::string::npos, page.find("PRETO: 1,50 → 1,75 ml"));
  // Labels a store manager reads, codes that never wrap, no option names in the text.
  EXPECT_NE(std::string::npos, page.find("<li>nome da cor: “Azul” → “Azul Céu”</li>"));
  EXPECT_NE(std::string::npos, page.find("<li>coleção: “Tons” → “Tons 2”</li>"));
  EXPECT_EQ(std::string::npos, page.find("cor_nome"));
  EXPECT_NE(std::string::npos, page.find("<td class=\"codigo\">IQ-1</td>"));
  EXPECT_NE(std::string::npos, page.find("ul.cores li,td.codigo{white-space:nowrap}"));
  EXPECT_EQ(std::string::npos, page.find("-mudancas"));
}

}  // namespace
}  // namespace dosacor::report
