#ifndef DOSACOR_INTERNALS_COMPARE_FORMULA_ROWS_H_
#define DOSACOR_INTERNALS_COMPARE_FORMULA_ROWS_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internals/report/changes.h"
#include "pkg/db/db.h"
#include "pkg/status/status.h"
#include "pkg/tempfile/temp_file.h"

namespace dosacor::compare {

// One row of a formula as the comparison shows it, NULL spelt "NULL".
struct RecipeRow {
  std::string colourant, amount, collection, colour_name, package;
  auto operator<=>(const RecipeRow&) const = default;
};

// A row of a brand table as the comparison reads it: its id ("" for none), the formula's key and
// the row's recipe.
struct FormulaRow {
  std::string id;
  report::FormulaKey key;
  RecipeRow recipe;
};

// The statement that reads every row of `table` (or those `where` keeps) in one pass, ordered by
// the bytes of the ids, the order in which the merge compares them (the column's own collation
// would fold case).
std::string RowStatement(const std::string& table, const std::string& where = "");

// The column of RowStatement that holds the colour code, where a NULL still differs from "NULL".
inline constexpr size_t kColourColumn = 1;

// A row of RowStatement into `row`, whose strings are reused; an error for a row of another shape.
Status RowOf(db::Row&& row, FormulaRow* out);

// Rows written one after the other to a temporary file, then read back in the same order: the rows
// of a large catalogue need far more memory than the whole import otherwise takes.
class RowSpool {
 public:
  static Result<std::unique_ptr<RowSpool>> Create();

  Status Add(const FormulaRow& row);
  // Ends the writing; what follows reads from the first row.
  Status Rewind();
  // The next row: true when there was one, false after the last.
  Result<bool> Next(FormulaRow* row);

 private:
  explicit RowSpool(std::unique_ptr<tempfile::TempFile> file) : file_(std::move(file)) {}
  Status Put(const std::string& text);
  Status Get(std::string* text);
  std::unique_ptr<tempfile::TempFile> file_;
  std::string buffer_;
};

// The rows of one formula (all the rows sharing an id) in the live table (`before`) and in the new
// catalogue (`after`); either is empty where that table lacks the formula. The id "" gathers the
// rows without an id, which form no formula.
using FormulaVisit = std::function<Status(const std::string& id, const std::vector<FormulaRow>& before,
                                          const std::vector<FormulaRow>& after)>;

// Merges two runs of rows ordered by id in a single pass: those of the live table, rewound in a
// spool, and those of the new catalogue, handed over one at a time, and visits each id once, in
// their order, with its rows on both sides. Only one formula's rows are held at a time. Ids out of
// order on either side are an error that names the id out of place.
class FormulaMerge {
 public:
  FormulaMerge(RowSpool& before, FormulaVisit visit);

  Status After(FormulaRow&& row);
  // Visits what is left on both sides.
  Status Finish();

 private:
  Status VisitAfter();
  Status TakeBefore(const std::string* upto);
  Status NextBefore();

  RowSpool& spool_;
  FormulaVisit visit_;
  std::vector<FormulaRow> before_, after_;
  FormulaRow pending_;
  bool started_ = false, pending_left_ = false;
  std::optional<std::string> last_before_;
  static const std::vector<FormulaRow> kNone;
};

}  // namespace dosacor::compare

#endif  // DOSACOR_INTERNALS_COMPARE_FORMULA_ROWS_H_
