#include "internals/report/changes.h"

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace dosacor::report {
namespace {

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
    return line + "a tabela estava vazia ou é nova; todas as " + Thousands(c.added) +
           " fórmulas e " + Thousands(c.colours_added) + " cores são novas";
  }
  line += Thousands(c.added) + " fórmulas novas, " + Thousands(c.removed) + " removidas, " +
          Thousands(c.changed) + " alteradas, " + Thousands(c.unchanged) + " iguais; " +
          Thousands(c.colours_added) + " cores novas, " + Thousands(c.colours_removed) +
          " removidas";
  if (c.rows_without_id > 0 || c.rows_without_id_before > 0) {
    line += "; " + Thousands(c.rows_without_id) + " linhas sem id (antes " +
            Thousands(c.rows_without_id_before) + ")";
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

}  // namespace

double Changes::removed_percent() const { return PercentOf(removed, formulas_before()); }

double Changes::colours_removed_percent() const {
  return PercentOf(colours_removed, colours_before);
}

std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ".");
  return digits;
}

std::string Percent(double value) {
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
  for (const std::string& colour : changes.colours_added_examples) {
    lines.push_back("cor nova: " + colour);
  }
  for (const std::string& colour : changes.colours_removed_examples) {
    lines.push_back("cor removida: " + colour);
  }
  return lines;
}

nlohmann::json ChangesJson(const Changes& c) {
  return {{"tabela", c.table},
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
            {"cores_removidas", c.colours_removed_examples}}}};
}

}  // namespace dosacor::report
