/*
 * Builds the run report's page as one string: heading and run table, changes, findings, history.
 * HtmlPage drives it; the helpers share no mutable state and return finished HTML for the caller
 * to append. Text from the run passes through Escape, often by way of Text, Key, Amounts or
 * BarChart, and is cut there before it is escaped. Long lists stop at the limits below and say how
 * much was left out. The JSON is read as const, so a key taken with [] must exist, whereas value()
 * supplies a default for an absent one.
 */
#include "internals/report/html_page.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace dosacor::report {
namespace {

using nlohmann::json;

// What the page shows at most, so that it stays under 3 MB whatever the delivery (each text
// escaped may grow six times, a double quote becoming "&quot;"): bytes of a value, of a message,
// and items of each list.
constexpr size_t kMostText = 300;
// Applies to the error of a failed run and to each finding; the messages of server warnings keep
// the shorter kMostText.
constexpr size_t kMostMessage = 1000;
// Tied to the header's constant because callers may hand over just that many items with the true
// total beside them; a larger limit here would count on rows the figures need not hold.
constexpr size_t kMostFiles = kMostListedOnPage;
constexpr size_t kMostSubtotals = kMostListedOnPage;
constexpr size_t kMostColours = 1000;
constexpr size_t kMostChanged = 50;
// Per formula, not per page: 50 formulas of 10 colourants give at most 500 amount lines.
constexpr size_t kMostColourants = 10;
constexpr size_t kMostFindings = 50;
constexpr size_t kMostCodes = 20;

// The code point of a direction control that starts `text` at `at` (U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069), or 0. Such a character reorders what follows it on the
// screen: a file named "cores\u202Efdp.txt" would read "corestxt.pdf".
unsigned DirectionControl(const std::string& text, size_t at) {
  // Needs three bytes from `at`: the characters of these ranges are encoded in UTF-8 as E2 and two
  // continuation bytes, so another lead byte is settled here.
  if (at + 2 >= text.size() || text[at] != '\xE2') return 0;
  const unsigned char second = static_cast<unsigned char>(text[at + 1]);
  const unsigned char third = static_cast<unsigned char>(text[at + 2]);
  // The lead byte E2 contributes 0x2000 and each continuation byte its low six bits. For E2 80 AE
  // that is 0x2000 + 0 + 0x2E = U+202E; for E2 81 A6 it is 0x2000 + 0x40 + 0x26 = U+2066. The
  // value counts only once the next line has found both bytes in 80 to BF.
  const unsigned code = 0x2000 + ((second & 0x3Fu) << 6) + (third & 0x3Fu);
  if (second < 0x80 || second > 0xBF || third < 0x80 || third > 0xBF) return 0;
  // U+2028 and U+2029 lie between the ranges and are left alone: they separate lines and
  // paragraphs rather than change direction.
  const bool control = code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                       (code >= 0x2066 && code <= 0x2069);
  return control ? code : 0;
}

// `raw` cut to its first `most` bytes, at a character's start, with "…" for what was left out.
std::string Cut(const std::string& raw, size_t most) {
  // The limit counts bytes, not characters, and the mark added below comes on top of it: a cut
  // text can be `most` + 3 bytes long.
  if (raw.size() <= most) return raw;
  // raw[end] is the first byte left out; while it is a continuation byte the cut would split a
  // character, so it moves back. With `most` 300 and "é" in bytes 299 and 300, raw[300] is A9 and
  // raw[299] is C3, so 299 bytes are kept.
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(raw[end]) & 0xC0) == 0x80) --end;
  return raw.substr(0, end) + "…";
}

// Text made safe for HTML, cut to `most` bytes first (no value makes the page large); bytes that
// are not UTF-8 become U+FFFD, and direction controls are shown as their escape ("\u202e"), as
// log lines show them, instead of acting.
std::string Escape(const std::string& raw, size_t most = kMostText) {
  // The round trip through JSON repairs the encoding: dump with `replace` turns invalid bytes into
  // U+FFFD where it would otherwise throw, and parse undoes the quoting that dump added. The cut
  // comes before the escaping, so that an entity such as &quot; is never split.
  const std::string text =
      json::parse(json(Cut(raw, most)).dump(-1, ' ', false, json::error_handler_t::replace))
          .get<std::string>();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Looked for before the switch because a control takes three bytes: `i += 2` and the loop's
    // ++i step over them together. The backslash form holds none of the five characters below, so
    // it needs no escaping itself.
    if (const unsigned code = DirectionControl(text, i)) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "\\u%04x", code);
      out += shown;
      i += 2;
      continue;
    }
    // Both kinds of quote are covered, so the result fits inside a quoted attribute as well as
    // between tags; BarChart uses it in aria-label.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Strings are taken out first, as dump() would put JSON quotes around them. Null gives an empty
// text, and other kinds their JSON form, so the number 1204 stays "1204" without a thousands mark.
std::string Text(const json& value, size_t most = kMostText) {
  if (value.is_string()) return Escape(value.get<std::string>(), most);
  if (value.is_null()) return "";
  return Escape(value.dump(), most);
}

// The note under a list shown only in part: "… e mais <n> <what>".
std::string More(size_t shown, size_t total, const std::string& what) {
  // Also keeps the subtraction below from wrapping round, both numbers being unsigned. With 200
  // shown of 100000 the note says 99.800.
  if (total <= shown) return "";
  return "<p class=\"nota\">… e mais " + Thousands(total - shown) + " " + what + ".</p>";
}

// Null or a string counts as 0 instead of throwing.
uint64_t Count(const json& value) { return value.is_number() ? value.get<uint64_t>() : 0; }

// A count in an element the page's readers (and its tests) can find by the JSON key.
std::string Figure(const std::string& key, uint64_t n) {
  // The key goes into the id unescaped, so callers pass fixed names, each used once on the page.
  // data-valor keeps the plain digits beside the formatted number: 1204 and 1.204.
  return "<span id=\"" + key + "\" data-valor=\"" + std::to_string(n) + "\">" + Thousands(n) +
         "</span>";
}

// An unknown or missing operation is shown as an import, since neither test matches it.
const char* Operation(const std::string& operation) {
  if (operation == "validacao") return "Validação";
  if (operation == "reversao") return "Reversão";
  return "Importação";
}

// How a run of the history ended, as the page says it; nothing for one that did what it was asked.
std::string Outcome(const std::string& word) {
  // An empty result makes HistorySection leave out the parentheses as well. A word not known here
  // comes back unchanged and is escaped later by BarChart.
  if (word == "concluida") return "";
  if (word == "sem_mudancas") return "sem mudanças";
  if (word == "em_andamento") return "em andamento";
  return word;
}

// Goes into the page unescaped, so it must not contain a closing style tag. Success and failure
// differ by a solid and a double border as well as by colour, which survives a black and white
// print.
constexpr char kStyle[] = R"(
body{font-family:sans-serif;color:#111;margin:2em auto;max-width:60em;padding:0 1em;line-height:1.4}
h1{font-size:1.5em;margin-bottom:.2em}h2{font-size:1.2em;border-bottom:2px solid #444;margin-top:1.6em}
table{border-collapse:collapse;margin:.5em 0;font-size:.95em}
th,td{border:1px solid #999;padding:.2em .5em;text-align:left;vertical-align:top}
th{background:#eee}td.n{text-align:right;font-variant-numeric:tabular-nums}
.ok{border-left:6px solid #2a7;padding-left:.6em}.falha{border-left:6px double #c33;padding-left:.6em}
.nota{font-style:italic;color:#444}ul.cores{columns:8em;padding-left:1.2em}
ul.cores li,td.codigo{white-space:nowrap}
svg text{font-family:sans-serif;font-size:12px}
@page{size:A4;margin:15mm}
@media print{body{margin:0;max-width:none}h2{page-break-after:avoid}tr{page-break-inside:avoid}}
)";

// A horizontal bar chart: one labelled bar per (label, value), its number written beside it, with
// a hatch for every other bar so that colour is never the only signal.
std::string BarChart(const std::string& title,
                     const std::vector<std::pair<std::string, uint64_t>>& bars, int label = 150) {
  // Starts at 1, so that a chart whose values are all zero does not divide by zero.
  uint64_t most = 1;
  for (const auto& bar : bars) most = std::max(most, bar.second);
  const int row = 22, width = 360;
  std::string svg = "<figure><svg role=\"img\" width=\"" + std::to_string(label + width + 90) +
                    "\" height=\"" + std::to_string(row * bars.size() + 6) +
                    "\" aria-label=\"" + Escape(title) + "\"><title>" + Escape(title) + "</title>" +
                    "<defs><pattern id=\"hachura\" width=\"6\" height=\"6\" "
                    "patternUnits=\"userSpaceOnUse\"><rect width=\"6\" height=\"6\" fill=\"#8ab\"/>"
                    "<path d=\"M0 6L6 0\" stroke=\"#234\" stroke-width=\"1.5\"/></pattern></defs>";
  for (size_t i = 0; i < bars.size(); ++i) {
    // Rows are 22 pixels apart for bars 16 high, after a margin of 3: the bars start at 3, 25, 47,
    // and the text baseline sits 14 below each start.
    const int y = static_cast<int>(i) * row + 3;
    // Scaled in double against the largest value, which gets the full 360 pixels: 10 and 12 give
    // 300 and 360. A zero is still drawn one pixel wide below, with its number 6 pixels after it.
    const int length = static_cast<int>(static_cast<double>(bars[i].second) * width / most);
    svg += "<text x=\"0\" y=\"" + std::to_string(y + 14) + "\">" + Escape(bars[i].first) +
           "</text><rect x=\"" + std::to_string(label) + "\" y=\"" + std::to_string(y) +
           "\" width=\"" + std::to_string(std::max(length, 1)) + "\" height=\"16\" fill=\"" +
           (i % 2 ? "url(#hachura)" : "#357") + "\" stroke=\"#123\"/><text x=\"" +
           std::to_string(label + std::max(length, 1) + 6) + "\" y=\"" + std::to_string(y + 14) +
           "\">" + Thousands(bars[i].second) + "</text>";
  }
  return svg + "</svg><figcaption>" + Escape(title) + "</figcaption></figure>";
}

// Picks one of three headings from "sucesso" and "resultado", then writes the table of the run
// and, when there are files, their counts. A missing "sucesso" reads as failure, so success is
// never claimed by default.
std::string Headline(const json& f, const PageExtras& extras) {
  const bool ok = f.value("sucesso", false);
  std::string html = "<h1>" + std::string(Operation(f.value("operacao", ""))) + " — " +
                     Text(f["maquina"]) + "</h1>";
  // A refused run's page shows the changes it found: the heading says they were not made, lest a
  // reader take them for the catalogue in use.
  const bool refused = f.value("resultado", "") == "recusada";
  // Only the chosen branch is evaluated, so "erro" is read just for a run that did not succeed and
  // may be absent otherwise.
  html += ok ? "<p class=\"ok\"><strong>Resultado: concluída.</strong></p>"
          : refused
              ? "<p class=\"falha\"><strong>Resultado: recusada; as mudanças abaixo não foram "
                "feitas e o catálogo em uso ficou como estava.</strong> Motivo: " +
                    Text(f["erro"], kMostMessage) + "</p>"
              : "<p class=\"falha\"><strong>Resultado: não concluída.</strong> Motivo: " +
                    Text(f["erro"], kMostMessage) + "</p>";
  html += "<table><tbody>";
  // Adds both arguments as ready HTML: text from the run must be escaped by the caller, as the
  // calls below do with Text and Escape.
  auto row = [&](const std::string& name, const std::string& value) {
    html += "<tr><th scope=\"row\">" + name + "</th><td>" + value + "</td></tr>";
  };
  row("Marca", Text(f["maquina"]));
  row("Operação", Operation(f.value("operacao", "")));
  row("Quando", Escape(extras.when));
  row("Quem", Escape(extras.who));
  row("Banco", Text(f["banco"]) + " em " + Text(f["servidor"]));
  row("Duração", Decimal(f.value("duracao_s", 0.0)) + " s");
  for (const json& t : f["tabelas"]) {
    row("Linhas de " + Text(t["tabela"]), "antes " + Thousands(Count(t["linhas_antes"])) +
                                              ", depois " + Thousands(Count(t["linhas_depois"])));
  }
  html += "</tbody></table>";
  if (!f["arquivos"].empty()) {
    html += "<h2>Arquivos da carga</h2><table><thead><tr><th>Arquivo</th><th>Lidas</th>"
            "<th>Gravadas</th><th>Ignoradas</th><th>Avisos</th><th>Codificação</th></tr></thead>"
            "<tbody>";
    size_t shown = 0;
    for (const json& file : f["arquivos"]) {
      // Tested before the row is written, so exactly kMostFiles rows come out before the break.
      if (shown++ == kMostFiles) break;
      html += "<tr><td>" + Text(file["arquivo"]) + "</td><td class=\"n\">" +
              Thousands(Count(file["lidas"])) + "</td><td class=\"n\">" +
              Thousands(Count(file["gravadas"])) + "</td><td class=\"n\">" +
              Thousands(Count(file["ignoradas"])) + "</td><td class=\"n\">" +
              Thousands(Count(file["avisos"])) + "</td><td>" + Text(file["codificacao"]) +
              "</td></tr>";
    }
    // The total falls back to the array's size when "arquivos_total" is absent. A caller that
    // passes 200 files of 100000 must set it, or the note about the rest disappears.
    html += "</tbody></table>" +
            More(kMostFiles, f.value("arquivos_total", f["arquivos"].size()), "arquivos");
  }
  return html;
}

// A column of the formula table as a store manager names it.
std::string FieldLabel(const std::string& column) {
  static const std::map<std::string, std::string> kLabels = {
      {"cor_nome", "nome da cor"},  {"colecao", "coleção"},
      {"embalagem", "embalagem"},   {"corante", "corante"},
      {"capacidade", "capacidade"}, {"cor_codigo", "código da cor"},
      {"produto", "produto"},       {"base", "base"},
      {"mls", "quantidade (ml)"}};
  // A column without a label is shown by its own name; the caller escapes the result either way.
  auto it = kLabels.find(column);
  return it == kLabels.end() ? column : it->second;
}

// A colour code is read as one word: a wrapped "IQ-\n3498" reads as two codes.
std::string Key(const FormulaKey& key) {
  return "<td class=\"codigo\">" + Escape(key.colour) + "</td><td>" + Escape(key.product) +
         "</td><td>" + Escape(key.base) + "</td><td class=\"n\">" + Escape(key.capacity) + "</td>";
}

std::string Amounts(const std::vector<std::string>& amounts) {
  std::string text;
  // Copied rather than referenced, since the decimal point is turned into a comma in place.
  // {"1.50", "0.25"} becomes "1,50 + 0,25", and an empty list gives a dash.
  for (std::string amount : amounts) {
    std::replace(amount.begin(), amount.end(), '.', ',');
    text += (text.empty() ? "" : " + ") + amount;
  }
  return text.empty() ? "—" : Escape(text);
}

std::string ColourList(const std::string& title, const std::string& key, uint64_t total,
                       const std::vector<std::string>& listed) {
  // The suffix keeps this id apart from the one the same key has in the table of counts, as ids
  // must be unique.
  std::string html = "<h2>" + title + " (" + Figure(key + "_lista", total) + ")</h2>";
  if (listed.empty()) return html + "<p>Nenhuma.</p>";
  html += "<ul class=\"cores\">";
  // `listed` may hold fewer colours than `total`, so the number shown is bounded by the list and
  // by the limit, while the note below compares it with the total.
  const size_t shown = std::min(listed.size(), kMostColours);
  for (size_t i = 0; i < shown; ++i) html += "<li>" + Escape(listed[i]) + "</li>";
  html += "</ul>";
  if (total > shown) {
    html += "<p class=\"nota\">Mostradas as primeiras " + Thousands(shown) + " de " +
            Thousands(total) + "; a lista inteira está no arquivo CSV das mudanças.</p>";
  }
  return html;
}

// `m` holds the numbers and `c` the lists behind them. A null `m` makes one sentence the whole
// section; a null `c` ends the section after the subtotals.
std::string ChangesSection(const json& m, const Changes* c) {
  if (m.is_null()) {
    return "<h2>Mudanças</h2><p>Esta execução não comparou a carga com as fórmulas atuais.</p>";
  }
  std::string html = "<h2>Mudanças em " + Text(m["tabela"]) + "</h2>";
  if (m.value("tabela_vazia", false)) {
    html += "<p>A tabela estava vazia ou é nova: todas as fórmulas e cores são novas.</p>";
  }
  html += "<table><thead><tr><th></th><th>Novas</th><th>Removidas</th><th>Alteradas</th>"
          "<th>Iguais</th></tr></thead><tbody><tr><th scope=\"row\">Fórmulas</th>";
  // Each JSON key doubles as the element's id, and their order must match the column headings
  // above.
  for (const char* key :
       {"formulas_novas", "formulas_removidas", "formulas_alteradas", "formulas_iguais"}) {
    html += "<td class=\"n\">" + Figure(key, Count(m[key])) + "</td>";
  }
  html += "</tr><tr><th scope=\"row\">Cores</th><td class=\"n\">" +
          Figure("cores_novas", Count(m["cores_novas"])) + "</td><td class=\"n\">" +
          Figure("cores_removidas", Count(m["cores_removidas"])) +
          "</td><td>—</td><td>—</td></tr></tbody></table>";
  html += BarChart("Fórmulas e cores", {{"Fórmulas novas", Count(m["formulas_novas"])},
                                        {"Fórmulas removidas", Count(m["formulas_removidas"])},
                                        {"Fórmulas alteradas", Count(m["formulas_alteradas"])},
                                        {"Fórmulas iguais", Count(m["formulas_iguais"])},
                                        {"Cores novas", Count(m["cores_novas"])},
                                        {"Cores removidas", Count(m["cores_removidas"])}});
  const std::pair<const char*, const char*> kinds[] = {
      {"quantidades", "Quantidades"}, {"corantes", "Corantes"}, {"embalagem", "Embalagem"},
      {"nome_cor", "Nome da cor"},    {"colecao", "Coleção"},   {"outros", "Outros"}};
  std::vector<std::pair<std::string, uint64_t>> bars;
  html += "<h2>Alteradas por tipo</h2><table><thead><tr><th>Tipo</th><th>Fórmulas</th></tr>"
          "</thead><tbody>";
  // Each key must exist in "por_tipo". One number feeds both the table and the chart, so the two
  // cannot disagree.
  for (const auto& [key, name] : kinds) {
    const uint64_t n = Count(m["por_tipo"][key]["formulas"]);
    bars.push_back({name, n});
    html += "<tr><td>" + std::string(name) + "</td><td class=\"n\">" +
            Figure(std::string("por_tipo_") + key, n) + "</td></tr>";
  }
  html += "</tbody></table>" + BarChart("Fórmulas alteradas por tipo", bars);
  // Formulas with a blank key are counted apart, equal ones included, and mentioned only when
  // there are some.
  const json& blank = m["formulas_chave_vazia"];
  const uint64_t blanks = Count(blank["novas"]) + Count(blank["removidas"]) +
                          Count(blank["alteradas"]) + Count(blank["iguais"]);
  if (blanks > 0) {
    html += "<p class=\"falha\">" + Figure("formulas_chave_vazia", blanks) +
            " fórmulas têm a chave (cor, produto, base ou capacidade) em branco e ficam fora das "
            "contas acima.</p>";
  }
  const json& subtotals = m["por_produto_base"];
  if (!subtotals.empty()) {
    // Taken over the whole list, not just the rows shown, and starts at 1 so that the division
    // further down never has a zero divisor.
    uint64_t most = 1;
    for (const json& s : subtotals) {
      most = std::max(most, Count(s["novas"]) + Count(s["removidas"]) + Count(s["alteradas"]));
    }
    html += "<h2>Por produto e base</h2><table><thead><tr><th>Produto</th><th>Base</th>"
            "<th>Novas</th><th>Removidas</th><th>Alteradas</th><th>Total</th></tr></thead><tbody>";
    size_t shown = 0;
    for (const json& s : subtotals) {
      // They come largest first: the ones left out are the smallest.
      if (shown++ == kMostSubtotals) break;
      // Also sets the bar's width, as a whole percentage of the largest total: 30 of 120 gives 25
      // pixels, and 1 of 250000 gives 0, raised to 1 so that it can be seen.
      const uint64_t total = Count(s["novas"]) + Count(s["removidas"]) + Count(s["alteradas"]);
      html += "<tr><td>" + Text(s["produto"]) + "</td><td>" + Text(s["base"]) +
              "</td><td class=\"n\">" + Thousands(Count(s["novas"])) + "</td><td class=\"n\">" +
              Thousands(Count(s["removidas"])) + "</td><td class=\"n\">" +
              Thousands(Count(s["alteradas"])) + "</td><td class=\"n\">" + Thousands(total) +
              " <svg width=\"100\" height=\"10\" aria-hidden=\"true\"><rect width=\"" +
              std::to_string(std::max<uint64_t>(1, total * 100 / most)) +
              "\" height=\"10\" fill=\"#357\"/></svg></td></tr>";
    }
    html += "</tbody></table>" + More(kMostSubtotals,
                                      m.value("por_produto_base_total", subtotals.size()),
                                      "produtos e bases, com menos mudanças");
  }
  if (c == nullptr) return html;
  html += ColourList("Cores removidas", "cores_removidas", c->colours_removed,
                     c->colours_removed_listed);
  html += ColourList("Cores novas", "cores_novas", c->colours_added, c->colours_added_listed);
  html += "<h2>Fórmulas alteradas</h2>";
  if (c->changed_listed.empty()) return html + "<p>Nenhuma.</p>";
  html += "<table><thead><tr><th>Cor</th><th>Produto</th><th>Base</th><th>Capacidade</th>"
          "<th>O que mudou</th></tr></thead><tbody>";
  const size_t shown = std::min(c->changed_listed.size(), kMostChanged);
  for (size_t i = 0; i < shown; ++i) {
    const FormulaExample& e = c->changed_listed[i];
    std::string what;
    // The first colourants get a line each and the rest share one: twelve give ten lines and "… e
    // mais 2 corantes".
    for (size_t k = 0; k < e.amounts.size() && k < kMostColourants; ++k) {
      const AmountChange& a = e.amounts[k];
      what += "<li>" + Escape(a.colourant) + ": " + Amounts(a.before) + " → " + Amounts(a.after) +
              " ml</li>";
    }
    if (e.amounts.size() > kMostColourants) {
      what += "<li>… e mais " + Thousands(e.amounts.size() - kMostColourants) + " corantes</li>";
    }
    for (const FieldChange& field : e.fields) {
      what += "<li>" + Escape(FieldLabel(field.field)) + ": “" + Escape(field.before) + "” → “" +
              Escape(field.after) + "”</li>";
    }
    html += "<tr>" + Key(e.key) + "<td><ul>" + what + "</ul></td></tr>";
  }
  html += "</tbody></table>";
  // Compares with the count of all changed formulas, not with the length of `changed_listed`,
  // which may be shorter.
  if (c->changed > shown) {
    html += "<p class=\"nota\">Mostradas as primeiras " + Thousands(shown) + " de " +
            Thousands(c->changed) + "; todas estão no arquivo CSV das mudanças.</p>";
  }
  return html;
}

// `f` supplies the findings and the total of warnings, `by_code` the warnings grouped by code.
// Neither list comes with a separate total, so both must be passed whole for the notes on what was
// left out to be right.
std::string FindingsSection(const json& f, const json& by_code) {
  std::string html = "<h2>Constatações e avisos do servidor</h2>";
  const json& findings = f["constatacoes"];
  if (findings.empty()) {
    html += "<p>Nenhuma constatação.</p>";
  } else {
    html += "<ul>";
    size_t shown = 0;
    for (const json& finding : findings) {
      if (shown++ == kMostFindings) break;
      html += "<li>" + Text(finding, kMostMessage) + "</li>";
    }
    html +=
        "</ul>" + More(kMostFindings, findings.size(), "constatações (todas no relatório JSON)");
  }
  html += "<p>Avisos do servidor: " + Figure("avisos_total", Count(f["avisos_total"])) + ".</p>";
  // Returns before the table is opened, so that no empty table is left on the page.
  if (by_code.empty()) return html;
  html += "<table><thead><tr><th>Código</th><th>Avisos</th><th>Primeiras linhas</th></tr></thead>"
          "<tbody>";
  size_t shown = 0;
  for (const json& code : by_code) {
    if (shown++ == kMostCodes) break;
    std::string first;
    for (const json& w : code["primeiras"]) {
      // A null line number leaves out ", linha" altogether.
      first += "<li>" + Text(w["origem"]) + (w["linha"].is_null() ? "" : ", linha " + Text(w["linha"])) +
               ": " + Text(w["mensagem"]) + "</li>";
    }
    html += "<tr><td>" + Text(code["codigo"]) + "</td><td class=\"n\">" +
            Thousands(Count(code["quantidade"])) + "</td><td><ul>" + first + "</ul></td></tr>";
  }
  return html + "</tbody></table>" +
         More(kMostCodes, by_code.size(), "códigos de aviso (todos no relatório JSON)");
}

// The brand's last runs, when they are given: rows and changes per run, as two bar charts.
std::string HistorySection(const json& history) {
  if (!history.is_array() || history.empty()) return "";
  std::vector<std::pair<std::string, uint64_t>> rows, changes;
  for (const json& run : history) {
    // Runs of one day differ by their time and what they were.
    std::string when = run.value("quando", "") + " " + Operation(run.value("operacao", ""));
    // Gives labels such as "08/12 Importação (sem mudanças)". They stay raw here because BarChart
    // escapes them; escaping twice would show the entities.
    if (const std::string outcome = Outcome(run.value("resultado", "")); !outcome.empty()) {
      when += " (" + outcome + ")";
    }
    rows.push_back({when, Count(run["linhas"])});
    changes.push_back({when, Count(run["mudancas"])});
  }
  // Twice BarChart's default label width, as these labels hold time, operation and perhaps
  // outcome.
  constexpr int kLabel = 300;
  return "<section id=\"historico\" data-execucoes=\"" + std::to_string(history.size()) +
         "\"><h2>Últimas execuções da marca</h2>" + BarChart("Linhas por execução", rows, kLabel) +
         BarChart("Fórmulas mudadas por execução", changes, kLabel) + "</section>";
}

}  // namespace

// `figures` must have the keys the sections read with [], such as "maquina", "mudancas" and
// "constatacoes"; null will do where Text, Count or ChangesSection handles it. extras.changes may
// be null and is only read during the call.
std::string HtmlPage(const json& figures, const PageExtras& extras) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width\">"
                     "<title>dosacor: " + std::string(Operation(figures.value("operacao", ""))) +
                     " de " + Text(figures["maquina"]) + "</title><style>" + kStyle +
                     "</style></head><body>";
  html += Headline(figures, extras);
  html += ChangesSection(figures["mudancas"], extras.changes);
  html += FindingsSection(figures, extras.warnings_by_code);
  // Adds nothing when there is no history; the page then ends with the findings.
  html += HistorySection(extras.history);
  return html + "</body></html>\n";
}

}  // namespace dosacor::report
