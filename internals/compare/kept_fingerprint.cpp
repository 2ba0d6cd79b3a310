/*
 * Asks the server for a table's checksum and hashes it behind a fixed prefix, giving an error when
 * there is no sum.
 */
#include "internals/compare/kept_fingerprint.h"

#include "pkg/db/answer.h"
#include "pkg/sha256/sha256.h"

namespace dosacor::compare {

Result<std::string> ReadKeptFingerprint(const Deadline& ctx, db::Handle& db,
                                        const std::string& table) {
  Result<std::vector<db::Row>> rows = db.QueryRows(ctx, "CHECKSUM TABLE " + table, 1);
  if (!rows.ok()) return rows.status();
  // A table that is not there has the checksum NULL.
  if (rows.value().size() != 1 || rows.value()[0].size() != 2 || !rows.value()[0][1]) {
    return Status::Error("o servidor não deu a soma de " + table);
  }
  // Parsed and printed again, so the hash covers the number in plain decimal form.
  Result<uint64_t> sum = db::WholeNumber(rows.value()[0][1], "a soma de " + table);
  if (!sum.ok()) return sum.status();
  sha256::Hasher hasher;
  hasher.Update("CHECKSUM TABLE " + std::to_string(sum.value()));
  return hasher.FinishHex();
}

}  // namespace dosacor::compare
