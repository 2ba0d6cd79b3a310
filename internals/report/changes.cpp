#include "internals/report/changes.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

#include "pkg/plural/plural.h"

namespace dosacor::report {
namespace {

// The kinds as the log names them.
constexpr const char* kKindWords[kKinds] = {"quantidades", "corantes",  "embalagem",
                                            "nome da cor", "coleção", "outros"};
constexpr const char* kKindKeys[kKinds] = {"quantidades", "corantes", "embalagem",
                                           "nome_cor",    "colecao",  "outros"};

double PercentOf(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

std::string Describe(const FormulaKey& key) {
  return "cor " + key.colour + ", produto " + key.product + ", base " + key.base + ", capacidade " +
         key.capacity;
}

// "1.50" as the operator writes it, "1,50"; several amounts of one colourant joined by " + ".
std::string Amounts(const std::vector<std::string>& amounts) {
  if (amounts.empty()) return "nenhum";
  std::string text;
  for (const std::string& amount : amounts) {
    if (!text.empty()) text += " + ";
    std::string shown = amount;
    for (char& c : shown) {
      if (c == '.') c = ',';
    }
    text += shown;
  }
  return text;
}

std::string ChangedLine(const FormulaExample& example) {
  std::string line = "fórmula alterada: " + Describe(example.key);
  for (const AmountChange& amount : example.amounts) {
    line += "; " + amount.colourant + ": " + Amounts(amount.before) + " → " + Amounts(amount.after);
  }
  for (const FieldChange& field : example.fields) {
    line += "; " + field.field + ": \"" + field.before + "\" → \"" + field.after + "\"";
  }
  return line;
}

std::string CountsLine(const Changes& c) {
  std::string line = "mudanças em " + c.table + ": ";
  if (c.live_empty) {
    const std::string formulas =
        c.added == 1 ? "a única fórmula" : "todas as " + Thousands(c.added) + " fórmulas";
    const std::string colours =
        c.colours_added == 1 ? "a única cor" : Thousands(c.colours_added) + " cores";
    return line + "a tabela estava vazia ou é nova; " + formulas + " e " + colours + " são novas";
  }
  // "1 fórmula nova, 2 removidas": each count in its own number.
  auto count = [](uint64_t n, std::string_view one, std::string_view many) {
    return Thousands(n) + " " + std::string(plural::Word(n, one, many));
  };
  line += count(c.added, "fórmula nova", "fórmulas novas") + ", " +
          count(c.removed, "removida", "removidas") + ", " +
          count(c.changed, "alterada", "alteradas") + ", " + count(c.unchanged, "igual", "iguais") +
          "; " + count(c.colours_added, "cor nova", "cores novas") + ", " +
          count(c.colours_removed, "removida", "removidas");
  if (c.rows_without_id > 0 || c.rows_without_id_before > 0) {
    line += "; " + count(c.rows_without_id, "linha sem id", "linhas sem id") + " (antes " +
            Thousands(c.rows_without_id_before) + ")";
  }
  const EmptyKeyCounts& blank = c.empty_key;
  if (blank.total() > 0) {
    line += "; " + Thousands(blank.total()) + " fórmulas com a chave em branco (novas " +
            Thousands(blank.added) + ", removidas " + Thousands(blank.removed) + ", alteradas " +
            Thousands(blank.changed) + ", iguais " + Thousands(blank.unchanged) + ")";
  }
  if (c.changed > 0) {
    line += "; alteradas por tipo:";
    for (size_t kind = 0; kind < kKinds; ++kind) {
      line += std::string(kind == 0 ? " " : ", ") + kKindWords[kind] + " " +
              Thousands(c.by_kind[kind].formulas);
    }
  }
  return line;
}

// The capacity as a number, as the table holds it; as the text it is should it not be one.
nlohmann::json CapacityJson(const std::string& capacity) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(capacity.data(), capacity.data() + capacity.size(), value);
  if (ec != std::errc() || end != capacity.data() + capacity.size()) return capacity;
  return value;
}

nlohmann::json KeyJson(const FormulaKey& key) {
  return {{"cor_codigo", key.colour},
          {"produto", key.product},
          {"base", key.base},
          {"capacidade", CapacityJson(key.capacity)}};
}

nlohmann::json AmountsJson(const std::vector<std::string>& amounts) {
  nlohmann::json list = nlohmann::json::array();
  // The server wrote them; one that is no number stays the text it is.
  for (const std::string& amount : amounts) {
    double value = 0;
    auto [end, ec] = std::from_chars(amount.data(), amount.data() + amount.size(), value);
    if (ec == std::errc() && end == amount.data() + amount.size()) {
      list.push_back(value);
    } else {
      list.push_back(amount);
    }
  }
  return list;
}

nlohmann::json FormulasJson(const std::vector<FormulaExample>& examples) {
  nlohmann::json list = nlohmann::json::array();
  for (const FormulaExample& example : examples) list.push_back(KeyJson(example.key));
  return list;
}

nlohmann::json ChangedJson(const std::vector<FormulaExample>& examples) {
  nlohmann::json list = nlohmann::json::array();
  for (const FormulaExample& example : examples) {
    nlohmann::json entry = KeyJson(example.key);
    entry["corantes"] = nlohmann::json::array();
    for (const AmountChange& amount : example.amounts) {
      entry["corantes"].push_back({{"corante", amount.colourant},
                                   {"antes", AmountsJson(amount.before)},
                                   {"depois", AmountsJson(amount.after)}});
    }
    entry["campos"] = nlohmann::json::array();
    for (const FieldChange& field : example.fields) {
      entry["campos"].push_back(
          {{"campo", field.field}, {"antes", field.before}, {"depois", field.after}});
    }
    list.push_back(entry);
  }
  return list;
}

nlohmann::json ByKindJson(const Changes& c) {
  nlohmann::json kinds = nlohmann::json::object();
  for (size_t kind = 0; kind < kKinds; ++kind) {
    kinds[kKindKeys[kind]] = {{"formulas", c.by_kind[kind].formulas},
                              {"exemplos", ChangedJson(c.by_kind[kind].examples)}};
  }
  return kinds;
}

nlohmann::json EmptyKeyJson(const EmptyKeyCounts& blank) {
  return {{"novas", blank.added},
          {"removidas", blank.removed},
          {"alteradas", blank.changed},
          {"iguais", blank.unchanged},
          {"exemplos", FormulasJson(blank.examples)}};
}

nlohmann::json SubtotalsJson(const std::vector<Subtotal>& subtotals, size_t most) {
  nlohmann::json list = nlohmann::json::array();
  for (const Subtotal& s : subtotals) {
    if (list.size() == most) break;
    list.push_back({{"produto", s.product},
                    {"base", s.base},
                    {"novas", s.added},
                    {"removidas", s.removed},
                    {"alteradas", s.changed}});
  }
  return list;
}

// The examples of the changed formulas of `kind` that the first examples do not show already.
std::vector<const FormulaExample*> KindOnly(const Changes& c, size_t kind) {
  std::vector<const FormulaExample*> only;
  for (const FormulaExample& example : c.by_kind[kind].examples) {
    bool shown = false;
    for (const FormulaExample& first : c.changed_examples) shown |= first.key == example.key;
    if (!shown) only.push_back(&example);
  }
  return only;
}

}  // namespace

const char* KindKey(ChangeKind kind) { return kKindKeys[kind]; }

unsigned KindsOf(const FormulaExample& example) {
  unsigned kinds = 0;
  for (const AmountChange& amount : example.amounts) {
    kinds |= 1u << (amount.before.size() == amount.after.size() ? kAmounts : kColourants);
  }
  for (const FieldChange& field : example.fields) {
    if (field.field == "embalagem") kinds |= 1u << kPackage;
    if (field.field == "cor_nome") kinds |= 1u << kColourName;
    if (field.field == "colecao") kinds |= 1u << kCollection;
  }
  return kinds == 0 ? 1u << kOther : kinds;
}

double Changes::removed_percent() const { return PercentOf(removed, formulas_before()); }

double Changes::colours_removed_percent() const {
  return PercentOf(colours_removed, colours_before);
}

std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
  return digits;
}

std::string Percent(double value) { return Decimal(value); }

std::string Decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string shown = text;
  for (char& c : shown) {
    if (c == '.') c = ',';
  }
  return shown;
}

std::vector<std::string> ChangeLines(const Changes& changes) {
  std::vector<std::string> lines = {CountsLine(changes)};
  for (const FormulaExample& example : changes.added_examples) {
    lines.push_back("fórmula nova: " + Describe(example.key));
  }
  for (const FormulaExample& example : changes.removed_examples) {
    lines.push_back("fórmula removida: " + Describe(example.key));
  }
  for (const FormulaExample& example : changes.changed_examples) {
    lines.push_back(ChangedLine(example));
  }
  for (size_t kind = 0; kind < kKinds; ++kind) {
    for (const FormulaExample* example : KindOnly(changes, kind)) {
      std::string line = ChangedLine(*example);
      line.insert(std::string_view("fórmula alterada").size(),
                  std::string(" (") + kKindWords[kind] + ")");
      lines.push_back(line);
    }
  }
  for (const FormulaExample& example : changes.empty_key.examples) {
    lines.push_back("fórmula com a chave em branco: " + Describe(example.key));
  }
  for (const std::string& colour : changes.colours_added_examples) {
    lines.push_back("cor nova: " + colour);
  }
  for (const std::string& colour : changes.colours_removed_examples) {
    lines.push_back("cor removida: " + colour);
  }
  return lines;
}

nlohmann::json ChangesJson(const Changes& c, size_t most_subtotals) {
  nlohmann::json changes = {{"tabela", c.table},
                            {"tabela_vazia", c.live_empty},
                            {"formulas_novas", c.added},
                            {"formulas_removidas", c.removed},
                            {"formulas_alteradas", c.changed},
                            {"formulas_iguais", c.unchanged},
                            {"linhas_sem_id", c.rows_without_id},
                            {"linhas_sem_id_antes", c.rows_without_id_before},
                            {"cores_novas", c.colours_added},
                            {"cores_removidas", c.colours_removed},
                            {"formulas_removidas_pct", c.removed_percent()},
                            {"cores_removidas_pct", c.colours_removed_percent()},
                            {"limite_remocao_pct", c.removal_limit},
                            {"duracao_s", c.seconds},
                            {"exemplos",
                             {{"formulas_novas", FormulasJson(c.added_examples)},
                              {"formulas_removidas", FormulasJson(c.removed_examples)},
                              {"formulas_alteradas", ChangedJson(c.changed_examples)},
                              {"cores_novas", c.colours_added_examples},
                              {"cores_removidas", c.colours_removed_examples}}},
                            {"por_tipo", ByKindJson(c)},
                            {"formulas_chave_vazia", EmptyKeyJson(c.empty_key)},
                            {"por_produto_base", SubtotalsJson(c.subtotals, most_subtotals)}};
  if (c.subtotals.size() > most_subtotals) changes["por_produto_base_total"] = c.subtotals.size();
  return changes;
}

}  // namespace dosacor::report
