#ifndef DOSACOR_INTERNALS_REPORT_HTML_PAGE_H_
#define DOSACOR_INTERNALS_REPORT_HTML_PAGE_H_

#include <nlohmann/json.hpp>
#include <string>

#include "internals/report/changes.h"

namespace dosacor::report {

// What the page shows besides the run report's JSON figures.
struct PageExtras {
  const Changes* changes = nullptr;  // the comparison's lists, when there was one
  // Per warning code: {"codigo", "quantidade", "primeiras": [{"origem", "linha", "mensagem"}]}.
  nlohmann::json warnings_by_code = nlohmann::json::array();
  std::string who, when;  // the user and the run's end, as shown
  // The brand's last runs, oldest first, each {"quando", "operacao", "resultado", "linhas",
  // "mudancas"}; the section is left out when this is not a non-empty array.
  nlohmann::json history;
};

// The most files, and product and base subtotals, the page lists; the figures it is given need
// hold no more ("arquivos_total" and "mudancas"."por_produto_base_total" then say how many there
// were).
inline constexpr size_t kMostListedOnPage = 200;

// The run's report as one page in Portuguese that needs nothing else to be read: HTML with its CSS
// and charts (SVG) inline, no script, no font, image or link to anything outside, printable on A4.
// `figures` is the JSON report's document (its warnings array may be empty). Every count shown is
// one of `figures`' numbers; each count of "mudancas" is in an element whose id is its JSON key
// (data-valor holds it unformatted).
std::string HtmlPage(const nlohmann::json& figures, const PageExtras& extras);

}  // namespace dosacor::report

#endif  // DOSACOR_INTERNALS_REPORT_HTML_PAGE_H_
