#include "internals/compare/catalogue_fingerprint.h"

namespace dosacor::compare {

void CatalogueFingerprint::Add(const BucketDigest& digest) {
  std::string piece = digest.bucket;
  for (uint64_t number : {digest.rows, digest.sum, digest.sum_c}) {
    piece += '\0';
    piece += std::to_string(number);
  }
  piece += '\n';
  hasher_.Update(piece);
}

Result<std::string> ReadCatalogueFingerprint(const Deadline& ctx, db::Handle& db,
                                             const std::string& table) {
  CatalogueFingerprint fingerprint;
  Status read = db.QueryEach(ctx, BucketStatement(table, /*formulas=*/false), [&](db::Row&& row) {
    Result<BucketDigest> digest = BucketOf(row);
    if (!digest.ok()) return digest.status();
    fingerprint.Add(digest.value());
    return Status();
  });
  if (!read.ok()) return read;
  return fingerprint.Finish();
}

}  // namespace dosacor::compare
