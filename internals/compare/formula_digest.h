#ifndef DOSACOR_INTERNALS_COMPARE_FORMULA_DIGEST_H_
#define DOSACOR_INTERNALS_COMPARE_FORMULA_DIGEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/status/status.h"
#include "pkg/tempfile/temp_file.h"

namespace dosacor::loader {

// One formula of a table as the comparison sees it: its id, its rows, and the sum of a CRC32 of
// each row's recipe fields (collection, colour name, package, colourant, amount), which ignores
// the rows' order but not a repeated row. The rows without an id share the id "" and form no
// formula.
struct FormulaDigest {
  std::string id;
  uint64_t rows = 0, sum = 0;
  bool operator==(const FormulaDigest&) const = default;
};

// The statement that reads the digest of every formula of `table` in one pass, ordered by the
// bytes of the ids: id, rows, sum.
std::string DigestStatement(const std::string& table);

// A row of DigestStatement as a digest; an error for a row of another shape.
Result<FormulaDigest> DigestOfRow(const db::Row& row);

// Digests written one after the other to a temporary file, then read back in the same order: the
// digest of a large catalogue needs far more memory than the whole import otherwise takes.
class DigestSpool {
 public:
  static Result<std::unique_ptr<DigestSpool>> Create();

  Status Add(const FormulaDigest& digest);
  // Ends the writing; what follows reads from the first digest.
  Status Rewind();
  // The next digest: true when there was one, false after the last.
  Result<bool> Next(FormulaDigest* digest);

 private:
  explicit DigestSpool(std::unique_ptr<tempfile::TempFile> file) : file_(std::move(file)) {}
  std::unique_ptr<tempfile::TempFile> file_;
};

// What the digests of the live table (before) and of the new catalogue (after) show.
struct DigestTally {
  uint64_t before = 0, after = 0, both = 0, unchanged = 0;  // formulas
  uint64_t rows_without_id_before = 0, rows_without_id_after = 0;
  uint64_t rows_before = 0, rows_after = 0;
  // The first ids, in their order, of the formulas new, removed and changed; `examples` at most.
  std::vector<std::string> added, removed, changed;
};

// Merges two ordered runs of digests in a single pass: those of the live table, rewound in a
// spool, and those of the new catalogue, handed over one at a time. Both must come in the byte
// order of their ids, each id once; anything else is an error that names the id out of place.
class DigestMerge {
 public:
  DigestMerge(DigestSpool& before, size_t examples);

  Status After(const FormulaDigest& after);
  // Takes the rest of the live table's digests and gives what the merge found.
  Result<DigestTally> Finish();

 private:
  Status AdvanceBefore();
  void Removed(const FormulaDigest& before);
  void Count(const FormulaDigest& digest, bool before);
  static Status InOrder(std::optional<std::string>* last, const std::string& id, const char* side);

  DigestSpool& spool_;
  size_t examples_;
  DigestTally tally_;
  FormulaDigest before_;
  bool before_left_ = false, started_ = false;
  std::optional<std::string> last_before_, last_after_;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_COMPARE_FORMULA_DIGEST_H_
