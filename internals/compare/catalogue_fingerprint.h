#ifndef DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_
#define DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_

#include <cstdint>
#include <string>

#include "internals/compare/bucket_digest.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::compare {

// A catalogue's identity: the SHA-256 of the text "dosacor-totais-1 <rows> <sum> <sum_c>" and LF,
// the numbers in decimal: the table's rows and the two sums of its rows' checksums, as
// BucketStatement takes them, over the whole table (0, 0, 0 for an empty one). Two tables with the
// same rows, in any order, have the same fingerprint; a changed, added or removed row changes it,
// as far as two sums of checksums can tell. The sums are those of the buckets added up: the
// comparison, which reads every bucket of both its tables anyway, gives both fingerprints at no
// cost, and a table alone is summed up in one pass with no grouping. It tells whether a forced
// delivery holds the live catalogue itself; what the history keeps of a catalogue is cheaper to
// read again (ReadKeptFingerprint).
class CatalogueFingerprint {
 public:
  // Takes a bucket, in any order.
  void Add(const BucketDigest& digest);
  // 64 lower-case hexadecimal digits; the fingerprint then starts over, empty.
  std::string Finish();

 private:
  uint64_t rows_ = 0, sum_ = 0, sum_c_ = 0;
};

// The fingerprint of `table`, in one read of it on `db`; the client's error.
Result<std::string> ReadCatalogueFingerprint(const Deadline& ctx, db::Handle& db,
                                             const std::string& table);

}  // namespace dosacor::compare

#endif  // DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_
