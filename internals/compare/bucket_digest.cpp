#include "internals/compare/bucket_digest.h"

#include <cstring>

#include "pkg/db/answer.h"
#include "pkg/sql/quote.h"

namespace dosacor::compare {
namespace {

constexpr size_t kBucketBytes = 4;

// Every field of a row, NULL spelt out so that it differs from an empty text and from "NULL".
constexpr char kRow[] =
    "CONCAT_WS('|', IFNULL(id, '\\\\N'), IFNULL(cor_codigo, '\\\\N'), IFNULL(produto, '\\\\N'), "
    "IFNULL(base, '\\\\N'), IFNULL(capacidade, '\\\\N'), IFNULL(corante, '\\\\N'), "
    "IFNULL(mls, '\\\\N'), IFNULL(colecao, '\\\\N'), IFNULL(cor_nome, '\\\\N'), "
    "IFNULL(embalagem, '\\\\N'))";

// The bucket of a row: the first bytes of its id, as bytes (the column's collation would fold
// case), "" for none.
std::string BucketOfRow() {
  return "LEFT(CAST(IFNULL(id, '') AS BINARY), " + std::to_string(kBucketBytes) + ")";
}

constexpr size_t kNumbers = 5;

}  // namespace

// Two checksums, of the row and of the row backwards, added up as whole numbers: a change that one
// of them happens to miss, the other sees. CRC32 is the cheapest digest both servers have, and its
// sums are exact (a bucket's sum stays far below 2^64).
std::string BucketStatement(const std::string& table, bool formulas) {
  const std::string row(kRow);
  const std::string counts =
      formulas
          ? "COUNT(DISTINCT CAST(id AS BINARY)), COUNT(DISTINCT CASE WHEN LENGTH(cor_codigo) = 0 "
            "OR LENGTH(produto) = 0 OR LENGTH(base) = 0 THEN CAST(id AS BINARY) END)"
          : "0, 0";
  return "SELECT " + BucketOfRow() + " AS balde, COUNT(*), " + counts + ", SUM(CRC32(" + row +
         ")), SUM(CRC32(REVERSE(" + row + "))) FROM " + table + " GROUP BY balde ORDER BY balde";
}

std::string TotalsStatement(const std::string& table) {
  const std::string row(kRow);
  return "SELECT COUNT(*), SUM(CRC32(" + row + ")), SUM(CRC32(REVERSE(" + row + "))) FROM " + table;
}

Result<BucketDigest> BucketOf(const db::Row& row) {
  if (row.size() != 1 + kNumbers || !row[0] || row[0]->size() > kBucketBytes) {
    return Status::Error("resumo de fórmulas inesperado do servidor");
  }
  BucketDigest digest;
  digest.bucket = *row[0];
  uint64_t* numbers[kNumbers] = {&digest.rows, &digest.formulas, &digest.blank, &digest.sum,
                                 &digest.sum_c};
  for (size_t i = 0; i < kNumbers; ++i) {
    Result<uint64_t> number = db::WholeNumber(row[i + 1], "o resumo das fórmulas");
    if (!number.ok()) return number.status();
    *numbers[i] = number.value();
  }
  return digest;
}

std::string InBuckets(const std::vector<std::string>& buckets) {
  std::string list;
  for (const std::string& bucket : buckets) {
    list += (list.empty() ? "" : ", ") + sql::Bytes(bucket);
  }
  return BucketOfRow() + " IN (" + list + ")";
}

Result<std::unique_ptr<BucketSpool>> BucketSpool::Create() {
  Result<std::unique_ptr<tempfile::TempFile>> file = tempfile::TempFile::Create();
  if (!file.ok()) return file.status();
  return std::unique_ptr<BucketSpool>(new BucketSpool(std::move(file.value())));
}

// A digest on disk: its numbers (8 bytes each), the bucket's length (one byte) and bytes, in the
// machine's own byte order, since the file never outlives the process.
Status BucketSpool::Add(const BucketDigest& digest) {
  const uint64_t numbers[kNumbers] = {digest.rows, digest.formulas, digest.blank, digest.sum,
                                      digest.sum_c};
  char bytes[sizeof numbers + 1 + kBucketBytes];
  std::memcpy(bytes, numbers, sizeof numbers);
  const size_t length = digest.bucket.size();  // at most kBucketBytes, as BucketOf checked
  bytes[sizeof numbers] = static_cast<char>(length);
  std::memcpy(bytes + sizeof numbers + 1, digest.bucket.data(), length);
  return file_->Write(std::string_view(bytes, sizeof numbers + 1 + length));
}

Status BucketSpool::Rewind() { return file_->Rewind(); }

Result<bool> BucketSpool::Next(BucketDigest* digest) {
  uint64_t numbers[kNumbers];
  char bytes[sizeof numbers + 1];
  Result<bool> read = file_->Read(bytes, sizeof bytes);
  if (!read.ok() || !read.value()) return read;
  std::memcpy(numbers, bytes, sizeof numbers);
  digest->rows = numbers[0];
  digest->formulas = numbers[1];
  digest->blank = numbers[2];
  digest->sum = numbers[3];
  digest->sum_c = numbers[4];
  digest->bucket.resize(static_cast<unsigned char>(bytes[sizeof numbers]));
  Status bucket = file_->ReadAll(digest->bucket.data(), digest->bucket.size());
  if (!bucket.ok()) return bucket;
  return true;
}

BucketMerge::BucketMerge(BucketSpool& before, size_t max_differing)
    : spool_(before), max_differing_(max_differing) {}

namespace {

Status InOrder(std::optional<std::string>* last, const std::string& bucket, const char* side) {
  if (*last && !(**last < bucket)) {
    return Status::Error("a comparação recebeu os resumos " + std::string(side) +
                         " fora de ordem: \"" + bucket + "\" depois de \"" + **last + "\"");
  }
  *last = bucket;
  return Status();
}

}  // namespace

Status BucketMerge::Advance() {
  Result<bool> next = spool_.Next(&before_);
  if (!next.ok()) return next.status();
  before_left_ = next.value();
  if (!before_left_) return Status();
  tally_.rows_before += before_.rows;
  if (seen_before_) seen_before_(before_);
  return InOrder(&last_before_, before_.bucket, "de antes");
}

Status BucketMerge::Start() {
  if (started_) return Status();
  started_ = true;
  return Advance();
}

void BucketMerge::Differs(const std::string& bucket) {
  if (tally_.too_many) return;
  if (tally_.differing.size() == max_differing_) {
    tally_.too_many = true;
    tally_.differing.clear();
    return;
  }
  tally_.differing.push_back(bucket);
}

Status BucketMerge::After(const BucketDigest& after) {
  Status started = Start();
  if (!started.ok()) return started;
  Status ordered = InOrder(&last_after_, after.bucket, "novos");
  if (!ordered.ok()) return ordered;
  tally_.rows_after += after.rows;
  if (seen_after_) seen_after_(after);
  while (before_left_ && before_.bucket < after.bucket) {
    Differs(before_.bucket);
    Status next = Advance();
    if (!next.ok()) return next;
  }
  const bool both = before_left_ && before_.bucket == after.bucket;
  if (both && before_.SameRows(after)) {
    tally_.same_rows += after.rows;
    if (after.bucket.empty()) {
      tally_.same_rows_without_id += after.rows;
    } else {
      tally_.same_formulas += before_.formulas;
      tally_.same_blank += before_.blank;
    }
  } else {
    Differs(after.bucket);
  }
  return both ? Advance() : Status();
}

Result<BucketTally> BucketMerge::Finish() {
  Status started = Start();
  if (!started.ok()) return started;
  while (before_left_) {
    Differs(before_.bucket);
    Status next = Advance();
    if (!next.ok()) return next;
  }
  return tally_;
}

}  // namespace dosacor::compare
