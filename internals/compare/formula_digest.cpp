#include "internals/compare/formula_digest.h"

#include <cstring>

#include "pkg/db/answer.h"

namespace dosacor::loader {
namespace {

// A row's recipe fields as one number. NULL is spelt out, so that a field that is NULL differs
// from one that is empty. The number is a double, whose sums the server adds far faster than
// decimals; the sum of a formula's CRC32s stays a whole number well below 2^53, so it is exact,
// and is handed over as the integer it is.
constexpr char kRowDigest[] =
    "CRC32(CONCAT_WS('|', IFNULL(colecao, '\\\\N'), IFNULL(cor_nome, '\\\\N'), "
    "IFNULL(embalagem, '\\\\N'), IFNULL(corante, '\\\\N'), IFNULL(mls, '\\\\N'))) * 1e0";

bool Whole(const std::optional<std::string>& text, uint64_t* value) {
  if (!text) return false;
  Result<uint64_t> read = db::WholeNumber(text, "");
  if (!read.ok()) return false;
  *value = read.value();
  return true;
}

}  // namespace

// The ids are grouped and ordered as bytes, the order in which the merge compares them: the
// column's own collation would fold case and sort in an order of its own.
std::string DigestStatement(const std::string& table) {
  return "SELECT BINARY IFNULL(id, '') AS chave, COUNT(*), CAST(SUM(" + std::string(kRowDigest) +
         ") AS UNSIGNED) FROM " + table + " GROUP BY chave ORDER BY chave";
}

Result<FormulaDigest> DigestOfRow(const db::Row& row) {
  FormulaDigest digest;
  if (row.size() != 3 || !row[0] || !Whole(row[1], &digest.rows) || !Whole(row[2], &digest.sum)) {
    return Status::Error("resumo de fórmula inesperado do servidor");
  }
  digest.id = *row[0];
  return digest;
}

Result<std::unique_ptr<DigestSpool>> DigestSpool::Create() {
  Result<std::unique_ptr<tempfile::TempFile>> file = tempfile::TempFile::Create();
  if (!file.ok()) return file.status();
  return std::unique_ptr<DigestSpool>(new DigestSpool(std::move(file.value())));
}

// A digest on disk: the id's length (4 bytes), the id, the rows and the sum (8 bytes each), in
// the machine's own byte order, since the file never outlives the process.
Status DigestSpool::Add(const FormulaDigest& digest) {
  const auto length = static_cast<uint32_t>(digest.id.size());
  char numbers[sizeof length + 2 * sizeof(uint64_t)];
  std::memcpy(numbers, &length, sizeof length);
  std::memcpy(numbers + sizeof length, &digest.rows, sizeof digest.rows);
  std::memcpy(numbers + sizeof length + sizeof digest.rows, &digest.sum, sizeof digest.sum);
  Status written = file_->Write(std::string_view(numbers, sizeof numbers));
  if (!written.ok()) return written;
  return file_->Write(digest.id);
}

Status DigestSpool::Rewind() { return file_->Rewind(); }

Result<bool> DigestSpool::Next(FormulaDigest* digest) {
  uint32_t length = 0;
  char numbers[sizeof length + 2 * sizeof(uint64_t)];
  Result<bool> read = file_->Read(numbers, sizeof numbers);
  if (!read.ok() || !read.value()) return read;
  std::memcpy(&length, numbers, sizeof length);
  std::memcpy(&digest->rows, numbers + sizeof length, sizeof digest->rows);
  std::memcpy(&digest->sum, numbers + sizeof length + sizeof digest->rows, sizeof digest->sum);
  digest->id.resize(length);
  Status id = file_->ReadAll(digest->id.data(), length);
  if (!id.ok()) return id;
  return true;
}

DigestMerge::DigestMerge(DigestSpool& before, size_t examples)
    : spool_(before), examples_(examples) {}

Status DigestMerge::InOrder(std::optional<std::string>* last, const std::string& id,
                            const char* side) {
  if (*last && !(**last < id)) {
    return Status::Error("a comparação recebeu as fórmulas " + std::string(side) +
                         " fora da ordem dos ids: \"" + id + "\" depois de \"" + **last + "\"");
  }
  *last = id;
  return Status();
}

void DigestMerge::Count(const FormulaDigest& digest, bool before) {
  (before ? tally_.rows_before : tally_.rows_after) += digest.rows;
  if (digest.id.empty()) {
    (before ? tally_.rows_without_id_before : tally_.rows_without_id_after) += digest.rows;
  } else {
    ++(before ? tally_.before : tally_.after);
  }
}

Status DigestMerge::AdvanceBefore() {
  Result<bool> next = spool_.Next(&before_);
  if (!next.ok()) return next.status();
  before_left_ = next.value();
  if (!before_left_) return Status();
  Count(before_, /*before=*/true);
  return InOrder(&last_before_, before_.id, "de antes");
}

void DigestMerge::Removed(const FormulaDigest& before) {
  if (!before.id.empty() && tally_.removed.size() < examples_) tally_.removed.push_back(before.id);
}

Status DigestMerge::After(const FormulaDigest& after) {
  if (!started_) {
    started_ = true;
    Status first = AdvanceBefore();
    if (!first.ok()) return first;
  }
  Status ordered = InOrder(&last_after_, after.id, "novas");
  if (!ordered.ok()) return ordered;
  Count(after, /*before=*/false);
  while (before_left_ && before_.id < after.id) {
    Removed(before_);
    Status next = AdvanceBefore();
    if (!next.ok()) return next;
  }
  const bool both = before_left_ && before_.id == after.id;
  if (!after.id.empty()) {
    if (!both) {
      if (tally_.added.size() < examples_) tally_.added.push_back(after.id);
    } else if (before_.rows == after.rows && before_.sum == after.sum) {
      ++tally_.both;
      ++tally_.unchanged;
    } else {
      ++tally_.both;
      if (tally_.changed.size() < examples_) tally_.changed.push_back(after.id);
    }
  }
  return both ? AdvanceBefore() : Status();
}

Result<DigestTally> DigestMerge::Finish() {
  if (!started_) {
    started_ = true;
    Status first = AdvanceBefore();
    if (!first.ok()) return first;
  }
  while (before_left_) {
    Removed(before_);
    Status next = AdvanceBefore();
    if (!next.ok()) return next;
  }
  return tally_;
}

}  // namespace dosacor::loader
