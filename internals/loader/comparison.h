#ifndef DOSACOR_INTERNALS_LOADER_COMPARISON_H_
#define DOSACOR_INTERNALS_LOADER_COMPARISON_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internals/loader/formula_table.h"
#include "internals/report/changes.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// One row of a formula as the comparison shows it, NULL spelt "NULL".
struct RecipeRow {
  std::string colourant, amount, collection, colour_name, package;
};

// What differs between the rows of one formula in the live table (`before`) and in the new
// catalogue (`after`): each colourant whose amounts differ, duplicates counted, in the order of
// their names; then the collection, colour name and package, each compared as the set of its
// values.
report::FormulaExample ChangedFormula(const report::FormulaKey& key,
                                      const std::vector<RecipeRow>& before,
                                      const std::vector<RecipeRow>& after);

// Compares the new catalogue in a reload's work table with the live table, on the server and on a
// connection of its own (a worker of the run's handle, so that a stop reaches it too). It needs no
// right beyond SELECT and leaves nothing behind.
//
// One statement reads each table once into a digest per formula: its id, its rows and the sum of a
// CRC32 of each row's recipe fields (collection, colour name, package, colourant, amount), so that
// the digest ignores the rows' order but not a repeated row. The two digests are then grouped by id
// into the counts and a few example ids; only the example formulas are read again row by row, and
// colours are compared through the tables' key on cor_codigo.
//
// Use, once the work table is complete:
//   Comparison comparison(reload);
//   reload.Ready(rows, &before, [&] { return comparison.CompareFormulas(); });  // beside the keys
//   report::Changes changes = comparison.Finish(limit);
class Comparison {
 public:
  explicit Comparison(const SafeReload& reload);

  // Compares the formulas of both tables and reads the rows of the examples; gives the rows of the
  // table and of the work table, as a RowCounter does, or the client's error.
  Result<RowCounts> CompareFormulas();

  // Compares the colours, once the work table has its keys, and gives the changes with
  // `removal_limit` recorded. A failure of the client aborts the run.
  report::Changes Finish(unsigned removal_limit);

 private:
  Deadline ctx_;
  std::string table_, work_;
  std::unique_ptr<db::Handle> db_;
  report::Changes changes_;
  std::chrono::duration<double> formulas_time_{};
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_COMPARISON_H_
