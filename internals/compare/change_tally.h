#ifndef DOSACOR_INTERNALS_COMPARE_CHANGE_TALLY_H_
#define DOSACOR_INTERNALS_COMPARE_CHANGE_TALLY_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internals/compare/formula_rows.h"
#include "internals/report/changes.h"
#include "internals/report/events.h"
#include "pkg/status/status.h"

namespace dosacor::compare {

// What differs between the rows of one formula in the live table (`before`) and in the new
// catalogue (`after`): each colourant whose amounts differ, duplicates counted, in the order of
// their names; then the collection, colour name and package, each compared as the set of its
// values.
report::FormulaExample ChangedFormula(const report::FormulaKey& key,
                                      const std::vector<RecipeRow>& before,
                                      const std::vector<RecipeRow>& after);

// Tallies the formulas a FormulaMerge visits into a report::Changes: the counts, by kind, by
// product and base and for blank keys, the first examples of each, and the rows of the whole. Each
// formula new, removed or changed also goes, row by row, to `rows` when there is one.
class ChangeTally {
 public:
  explicit ChangeTally(report::ChangeSink* rows) : rows_(rows) {}

  Status Visit(const std::string& id, const std::vector<FormulaRow>& before,
               const std::vector<FormulaRow>& after);

  // Formulas known to be the same on both sides without their rows being read: `formulas` of
  // them, `blank` of those with a blank key, in `rows` rows, of which `rows_without_id` have no id.
  void Same(uint64_t formulas, uint64_t blank, uint64_t rows, uint64_t rows_without_id);

  // Everything tallied, into `changes`, with the examples in the order of their keys and the
  // subtotals largest first.
  void Finish(report::Changes* changes);

 private:
  enum class Side { kAdded, kRemoved, kChanged, kUnchanged };
  void Count(Side side, const report::FormulaExample& example, unsigned kinds, bool blank);
  // The formula's rows (in was_ and is_) into rows_, one per colourant.
  Status Write(Side side, const std::string& id, unsigned kinds,
               const report::FormulaExample& example, bool blank);

  report::ChangeSink* rows_;
  report::Changes changes_;
  uint64_t rows_before_ = 0, rows_after_ = 0;
  std::map<std::pair<std::string, std::string>, report::Subtotal> subtotals_;
  std::vector<RecipeRow> was_, is_;  // reused from formula to formula
};

}  // namespace dosacor::compare

#endif  // DOSACOR_INTERNALS_COMPARE_CHANGE_TALLY_H_
