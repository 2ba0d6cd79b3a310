#include "internals/compare/formula_rows.h"

#include <cstring>

namespace dosacor::compare {
namespace {

constexpr size_t kColumns = 10;

Status OutOfOrder(const char* side, const std::string& id, const std::string& last) {
  return Status::Error("a comparação recebeu as fórmulas " + std::string(side) +
                       " fora da ordem dos ids: \"" + id + "\" depois de \"" + last + "\"");
}

// The strings of a row in the order of RowStatement's columns.
template <typename Row>
auto Fields(Row& row) {
  return std::array{&row.id,
                    &row.key.colour,
                    &row.key.product,
                    &row.key.base,
                    &row.key.capacity,
                    &row.recipe.colourant,
                    &row.recipe.amount,
                    &row.recipe.collection,
                    &row.recipe.colour_name,
                    &row.recipe.package};
}

}  // namespace

const std::vector<FormulaRow> FormulaMerge::kNone;

std::string RowStatement(const std::string& table, const std::string& where) {
  return "SELECT CAST(IFNULL(id, '') AS BINARY) AS chave, cor_codigo, produto, base, capacidade, "
         "corante, "
         "mls, colecao, cor_nome, embalagem FROM " +
         table + (where.empty() ? "" : " WHERE " + where) + " ORDER BY chave";
}

Status RowOf(db::Row&& row, FormulaRow* out) {
  if (row.size() != kColumns || !row[0]) {
    return Status::Error("linha de fórmula inesperada do servidor");
  }
  auto fields = Fields(*out);
  for (size_t i = 0; i < kColumns; ++i) {
    if (row[i]) {
      fields[i]->swap(*row[i]);
    } else {
      fields[i]->assign("NULL");
    }
  }
  return Status();
}

Result<std::unique_ptr<RowSpool>> RowSpool::Create() {
  Result<std::unique_ptr<tempfile::TempFile>> file = tempfile::TempFile::Create();
  if (!file.ok()) return file.status();
  return std::unique_ptr<RowSpool>(new RowSpool(std::move(file.value())));
}

// A row on disk: each field's length (4 bytes, in the machine's own byte order, since the file
// never outlives the process), then its bytes.
Status RowSpool::Add(const FormulaRow& row) {
  buffer_.clear();
  for (const std::string* field : Fields(row)) {
    const auto length = static_cast<uint32_t>(field->size());
    buffer_.append(reinterpret_cast<const char*>(&length), sizeof length);
    buffer_.append(*field);
  }
  return file_->Write(buffer_);
}

Status RowSpool::Rewind() { return file_->Rewind(); }

Result<bool> RowSpool::Next(FormulaRow* row) {
  bool first = true;
  for (std::string* field : Fields(*row)) {
    uint32_t length = 0;
    char bytes[sizeof length];
    if (first) {
      Result<bool> read = file_->Read(bytes, sizeof bytes);
      if (!read.ok() || !read.value()) return read;
      first = false;
    } else {
      Status read = file_->ReadAll(bytes, sizeof bytes);
      if (!read.ok()) return read;
    }
    std::memcpy(&length, bytes, sizeof length);
    field->resize(length);
    Status read = file_->ReadAll(field->data(), length);
    if (!read.ok()) return read;
  }
  return true;
}

FormulaMerge::FormulaMerge(RowSpool& before, FormulaVisit visit)
    : spool_(before), visit_(std::move(visit)) {}

Status FormulaMerge::NextBefore() {
  Result<bool> next = spool_.Next(&pending_);
  if (!next.ok()) return next.status();
  pending_left_ = next.value();
  if (!pending_left_ || (last_before_ && *last_before_ == pending_.id)) return Status();
  if (last_before_ && pending_.id < *last_before_) {
    return OutOfOrder("de antes", pending_.id, *last_before_);
  }
  last_before_ = pending_.id;
  return Status();
}

// Visits, as removed, each formula of the live table whose id comes before `*upto` (every one
// left, for none), then gathers the rows of `*upto` itself into before_.
Status FormulaMerge::TakeBefore(const std::string* upto) {
  if (!started_) {
    started_ = true;
    Status first = NextBefore();
    if (!first.ok()) return first;
  }
  before_.clear();
  while (pending_left_ && (!upto || pending_.id <= *upto)) {
    const std::string id = pending_.id;
    while (pending_left_ && pending_.id == id) {
      before_.push_back(std::move(pending_));
      Status next = NextBefore();
      if (!next.ok()) return next;
    }
    if (upto && id == *upto) return Status();
    Status visited = visit_(id, before_, kNone);
    if (!visited.ok()) return visited;
    before_.clear();
  }
  return Status();
}

Status FormulaMerge::VisitAfter() {
  const std::string id = after_.front().id;
  Status taken = TakeBefore(&id);
  if (!taken.ok()) return taken;
  Status visited = visit_(id, before_, after_);
  before_.clear();
  after_.clear();
  return visited;
}

Status FormulaMerge::After(FormulaRow&& row) {
  if (!after_.empty() && row.id != after_.front().id) {
    if (row.id < after_.front().id) return OutOfOrder("novas", row.id, after_.front().id);
    Status visited = VisitAfter();
    if (!visited.ok()) return visited;
  }
  after_.push_back(std::move(row));
  return Status();
}

Status FormulaMerge::Finish() {
  if (!after_.empty()) {
    Status visited = VisitAfter();
    if (!visited.ok()) return visited;
  }
  return TakeBefore(nullptr);
}

}  // namespace dosacor::compare
