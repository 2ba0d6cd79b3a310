#include "internals/compare/catalogue_fingerprint.h"

namespace dosacor::loader {

void CatalogueFingerprint::Add(const FormulaDigest& digest) {
  std::string piece = digest.id;
  piece += '\0';
  piece += std::to_string(digest.rows);
  piece += '\0';
  piece += std::to_string(digest.sum);
  piece += '\n';
  hasher_.Update(piece);
}

Result<std::string> ReadCatalogueFingerprint(const Deadline& ctx, db::Handle& db,
                                             const std::string& table) {
  CatalogueFingerprint fingerprint;
  // Room to group in memory, as the comparison gives its own reading of the same statement.
  Status read = db.QueryEach(
      ctx,
      "SET STATEMENT tmp_table_size = 1073741824, max_heap_table_size = 1073741824 FOR " +
          DigestStatement(table),
      [&](db::Row&& row) {
        Result<FormulaDigest> digest = DigestOfRow(row);
        if (!digest.ok()) return digest.status();
        fingerprint.Add(digest.value());
        return Status();
      });
  if (!read.ok()) return read;
  return fingerprint.Finish();
}

}  // namespace dosacor::loader
