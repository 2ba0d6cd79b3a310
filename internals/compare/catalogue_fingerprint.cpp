#include "internals/compare/catalogue_fingerprint.h"

#include "pkg/db/answer.h"
#include "pkg/sha256/sha256.h"

namespace dosacor::compare {

// The sums stay exact: a row's checksum is below 2^32, so a table would need 2^32 rows to wrap.
void CatalogueFingerprint::Add(const BucketDigest& digest) {
  rows_ += digest.rows;
  sum_ += digest.sum;
  sum_c_ += digest.sum_c;
}

std::string CatalogueFingerprint::Finish() {
  sha256::Hasher hasher;
  hasher.Update("dosacor-totais-1 " + std::to_string(rows_) + " " + std::to_string(sum_) + " " +
                std::to_string(sum_c_) + "\n");
  *this = CatalogueFingerprint();
  return hasher.FinishHex();
}

Result<std::string> ReadCatalogueFingerprint(const Deadline& ctx, db::Handle& db,
                                             const std::string& table) {
  Result<std::vector<db::Row>> read = db.QueryRows(ctx, TotalsStatement(table));
  if (!read.ok()) return read.status();
  Result<db::Row> row = db::OnlyRow(read.value(), 3, "a soma de " + table);
  if (!row.ok()) return row.status();
  BucketDigest totals;
  uint64_t* numbers[] = {&totals.rows, &totals.sum, &totals.sum_c};
  for (size_t i = 0; i < 3; ++i) {
    Result<uint64_t> number = db::WholeNumber(row.value()[i], "a soma de " + table);
    if (!number.ok()) return number.status();
    *numbers[i] = number.value();
  }
  CatalogueFingerprint fingerprint;
  fingerprint.Add(totals);
  return fingerprint.Finish();
}

}  // namespace dosacor::compare
