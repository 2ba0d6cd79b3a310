#ifndef DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_
#define DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_

#include <string>

#include "internals/compare/bucket_digest.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/sha256/sha256.h"
#include "pkg/status/status.h"

namespace dosacor::compare {

// A catalogue's identity: the SHA-256 of its buckets' digests in their order (the order of
// BucketStatement), each as "<bucket> NUL <rows> NUL <sum> NUL <sum_c>" and LF. Two tables with the
// same rows, in any order, have the same fingerprint; a changed, added or removed row changes it.
// The comparison reads every bucket of both its tables anyway, so it gives both fingerprints at no
// cost.
class CatalogueFingerprint {
 public:
  // Takes the next bucket, in the order BucketStatement gives them.
  void Add(const BucketDigest& digest);
  // 64 lower-case hexadecimal digits; the fingerprint then starts over, empty.
  std::string Finish() { return hasher_.FinishHex(); }

 private:
  sha256::Hasher hasher_;
};

// The fingerprint of `table`, in one read of it on `db`; the client's error.
Result<std::string> ReadCatalogueFingerprint(const Deadline& ctx, db::Handle& db,
                                             const std::string& table);

}  // namespace dosacor::compare

#endif  // DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_
