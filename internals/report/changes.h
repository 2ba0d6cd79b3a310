#ifndef DOSACOR_INTERNALS_REPORT_CHANGES_H_
#define DOSACOR_INTERNALS_REPORT_CHANGES_H_

#include <array>
#include <cstdint>
#include <limits>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace dosacor::report {

// A formula as the operator knows it: the four values its id is made of.
struct FormulaKey {
  std::string colour, product, base, capacity;
  auto operator<=>(const FormulaKey&) const = default;
};

// A colourant of a changed formula whose amounts differ: its amounts in the live formula and in the
// new one, as the server writes them ("1.50"), ascending. None where the formula lacks the
// colourant; more than one where its row repeats.
struct AmountChange {
  std::string colourant;
  std::vector<std::string> before, after;
  bool operator==(const AmountChange&) const = default;
};

// A field of a changed formula's recipe besides its colourants ("colecao", "cor_nome",
// "embalagem") whose values differ; several values of one formula are joined by " / ".
struct FieldChange {
  std::string field, before, after;
  bool operator==(const FieldChange&) const = default;
};

struct FormulaExample {
  FormulaKey key;
  std::vector<AmountChange> amounts;  // of a changed formula only
  std::vector<FieldChange> fields;    // of a changed formula only
  bool operator==(const FormulaExample&) const = default;
};

// What changed in a changed formula; a formula may be of several kinds at once.
enum ChangeKind : size_t {
  kAmounts,     // a colourant it keeps has other amounts
  kColourants,  // a colourant added or removed (a row repeated or no longer repeated among them)
  kPackage,     // its package label
  kColourName,  // its colour name
  kCollection,  // its collection
  kOther,       // none of these: the rows differ in how their values go together
  kKinds
};

// The kinds as the JSON names them: "quantidades", "corantes", "embalagem", "nome_cor",
// "colecao", "outros".
const char* KindKey(ChangeKind kind);

// The kinds of a changed formula's example, one bit per ChangeKind.
unsigned KindsOf(const FormulaExample& example);

// The changed formulas of one kind: how many, and the first of them.
struct KindCount {
  uint64_t formulas = 0;
  std::vector<FormulaExample> examples;  // up to kExamples, in the order of their keys
};

// The formulas one of whose key's values is blank: they are no colour, product or capacity, and
// are counted apart from the others.
struct EmptyKeyCounts {
  uint64_t added = 0, removed = 0, changed = 0, unchanged = 0;
  std::vector<FormulaExample> examples;  // up to kExamples, in the order of their keys
  uint64_t total() const { return added + removed + changed + unchanged; }
};

// The new, removed and changed formulas of one product and base.
struct Subtotal {
  std::string product, base;
  uint64_t added = 0, removed = 0, changed = 0;
  uint64_t total() const { return added + removed + changed; }
};

// What a run's new catalogue changes in a brand table. A formula is the rows sharing an id; it is
// changed when its rows, duplicates counted, differ in colourant, amount, collection, colour name
// or package. Rows without an id belong to no formula and are counted apart.
struct Changes {
  std::string table;
  bool live_empty = false;  // the table held no row: everything is new
  uint64_t added = 0, removed = 0, changed = 0, unchanged = 0;
  uint64_t rows_without_id = 0, rows_without_id_before = 0;
  uint64_t colours_before = 0, colours_added = 0, colours_removed = 0;
  // Up to kExamples of each kind, in the order of their keys.
  std::vector<FormulaExample> added_examples, removed_examples, changed_examples;
  std::vector<std::string> colours_added_examples, colours_removed_examples;
  // For the HTML page: the colours new and removed, and the changed formulas, up to kListed*.
  std::vector<std::string> colours_added_listed, colours_removed_listed;
  std::vector<FormulaExample> changed_listed;
  std::array<KindCount, kKinds> by_kind;  // of the changed formulas
  EmptyKeyCounts empty_key;               // not among the counts above
  std::vector<Subtotal> subtotals;        // the largest total first
  unsigned removal_limit = 100;  // the limit the run was held to, in percent
  double seconds = 0;            // how long the comparison's own statements took

  uint64_t formulas_before() const { return removed + changed + unchanged; }
  // Percent of the live table's formulas, and of its colours, that the new catalogue lacks.
  double removed_percent() const;
  double colours_removed_percent() const;
};

inline constexpr size_t kExamples = 10;
inline constexpr size_t kListedColours = 5000;
inline constexpr size_t kListedFormulas = 300;

// `n` with the Portuguese thousands separator: "211.455".
std::string Thousands(uint64_t n);

// A percentage with one decimal and a decimal comma: "40,0".
std::string Percent(double value);

// A number with one decimal and a decimal comma, as a store manager reads a duration: "2,8".
std::string Decimal(double value);

// The report lines: "mudanças em <table>: A fórmulas novas, R removidas, C alteradas, U iguais;
// N cores novas, M removidas" (then "; K linhas sem id (antes J)" when there are any, and "; F
// fórmulas com a chave em branco (novas a, removidas r, alteradas c, iguais u)" when there are
// any, and "; alteradas por tipo: quantidades Q, corantes K, embalagem E, nome da cor N, coleção
// L, outros O" when any formula changed), or for an
// empty table "mudanças em <table>: a tabela estava vazia ou é nova; todas as A fórmulas e N cores
// são novas"; then a line per example: "fórmula nova: …", "fórmula removida: …", "fórmula alterada:
// …", "cor nova: …", "cor removida: …"; then the examples of each kind that the examples of
// the changed formulas lack, "fórmula alterada (<kind>): …", and those of the blank keys.
std::vector<std::string> ChangeLines(const Changes& changes);

// The JSON object "mudancas" of the run report; with `most_subtotals`, the first that many of
// "por_produto_base" (the largest) and their number in "por_produto_base_total".
nlohmann::json ChangesJson(const Changes& changes,
                           size_t most_subtotals = std::numeric_limits<size_t>::max());

}  // namespace dosacor::report

#endif  // DOSACOR_INTERNALS_REPORT_CHANGES_H_
