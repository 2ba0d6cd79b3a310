#ifndef DOSACOR_INTERNALS_COMPARE_BUCKET_DIGEST_H_
#define DOSACOR_INTERNALS_COMPARE_BUCKET_DIGEST_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/status/status.h"
#include "pkg/tempfile/temp_file.h"

namespace dosacor::compare {

// The ids of a brand table are MD5 digests in hexadecimal, spread evenly: the formulas whose ids
// begin with the same four bytes form a bucket (65,536 of them, a few formulas each), and the rows
// without an id the bucket "". A bucket is summed up on the server in one pass over the table,
// with no sort of its rows: two tables whose buckets agree hold the same rows there, so only the
// rows of the buckets that differ need to be read and compared formula by formula.
struct BucketDigest {
  std::string bucket;
  uint64_t rows = 0;
  // The distinct ids, and those of them with a blank colour code, product or base on some row;
  // counted only when asked for.
  uint64_t formulas = 0, blank = 0;
  // Two checksums of each row, all its fields and NULLs included, added up: the sums do not
  // depend on the order of the rows, and a row changed, added or removed changes them.
  uint64_t sum = 0, sum_c = 0;

  // The same rows, as far as the sums can tell.
  bool SameRows(const BucketDigest& other) const {
    return rows == other.rows && sum == other.sum && sum_c == other.sum_c;
  }
};

// The statement that sums up every bucket of `table`, in the byte order of the buckets; with
// `formulas`, counting the formulas too, which costs the server a third more. Two tables' buckets
// that agree hold the same formulas: one side's count is enough.
std::string BucketStatement(const std::string& table, bool formulas);

// The statement that sums up the whole of `table` in one row, with no grouping: its rows and the
// two sums of BucketStatement, those of all its buckets added up (NULL for no row).
std::string TotalsStatement(const std::string& table);

// A row of BucketStatement; an error for a row of another shape or a count that is not a number.
Result<BucketDigest> BucketOf(const db::Row& row);

// The condition that keeps the rows of `buckets` only, for a WHERE clause.
std::string InBuckets(const std::vector<std::string>& buckets);

// Bucket digests written one after the other to a temporary file, then read back in order.
class BucketSpool {
 public:
  static Result<std::unique_ptr<BucketSpool>> Create();

  Status Add(const BucketDigest& digest);
  // Ends the writing; what follows reads from the first digest.
  Status Rewind();
  // The next digest: true when there was one, false after the last.
  Result<bool> Next(BucketDigest* digest);

 private:
  explicit BucketSpool(std::unique_ptr<tempfile::TempFile> file) : file_(std::move(file)) {}
  std::unique_ptr<tempfile::TempFile> file_;
};

// What the buckets of two tables tell before any row is read.
struct BucketTally {
  // The buckets whose rows differ (on either side, or found on one side only), in their order,
  // as long as they are at most the limit given to the merge; beyond it, `too_many`.
  std::vector<std::string> differing;
  bool too_many = false;
  // The buckets whose rows are the same on both sides: their formulas (none counted for the
  // bucket ""), those of them with a blank key, their rows and, of those, the rows without an id.
  uint64_t same_formulas = 0, same_blank = 0, same_rows = 0, same_rows_without_id = 0;
  // Every bucket's rows on each side.
  uint64_t rows_before = 0, rows_after = 0;
};

// Merges the buckets of the live table, rewound in a spool, with those of the new catalogue,
// handed over one at a time in the same order. The formulas of the buckets that agree are those
// the live table's buckets counted. Buckets out of order on either side are an error.
class BucketMerge {
 public:
  BucketMerge(BucketSpool& before, size_t max_differing);

  Status After(const BucketDigest& after);
  // Takes what is left of the live table's buckets.
  Result<BucketTally> Finish();

  // Each side's buckets, as they passed, for its fingerprint.
  using Seen = std::function<void(const BucketDigest&)>;
  void OnEach(Seen before, Seen after) {
    seen_before_ = std::move(before);
    seen_after_ = std::move(after);
  }

 private:
  Status Advance();
  void Differs(const std::string& bucket);
  Status Start();

  BucketSpool& spool_;
  size_t max_differing_;
  BucketTally tally_;
  BucketDigest before_;
  bool started_ = false, before_left_ = false;
  std::optional<std::string> last_before_, last_after_;
  Seen seen_before_, seen_after_;
};

}  // namespace dosacor::compare

#endif  // DOSACOR_INTERNALS_COMPARE_BUCKET_DIGEST_H_
