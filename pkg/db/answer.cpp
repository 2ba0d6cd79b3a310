/*
 * Checks the shape of what a server sent before callers use it, handing back either the value or
 * an error Status that names the request through `what`.
 */
#include "pkg/db/answer.h"

#include <charconv>

#include "pkg/unicode/unicode.h"

namespace dosacor::db {

Result<uint64_t> WholeNumber(const std::optional<std::string>& text, std::string_view what) {
  if (!text) return uint64_t{0};
  uint64_t value = 0;
  const char* end = text->data() + text->size();
  // Success alone is not enough: "1.5" parses as 1 with `stop` at the dot, so `stop` must also
  // reach `end`.
  auto [stop, ec] = std::from_chars(text->data(), end, value);
  // from_chars takes a leading minus sign for signed types only: digits are all it reads here.
  if (text->empty() || ec != std::errc() || stop != end) {
    return Status::Error("resposta inesperada do servidor para " + std::string(what) + ": " +
                         unicode::Quote(text->substr(0, 64)) + " não é um número");
  }
  return value;
}

Result<Row> OnlyRow(const std::vector<Row>& rows, size_t columns, std::string_view what) {
  // front() on an empty vector is undefined, so no rows counts as width 0.
  const size_t got = rows.empty() ? 0 : rows.front().size();
  if (rows.size() != 1 || got != columns) {
    return Status::Error("resposta inesperada do servidor para " + std::string(what) + ": " +
                         std::to_string(rows.size()) + " linhas de " + std::to_string(got) +
                         " colunas em vez de 1 de " + std::to_string(columns));
  }
  return rows.front();
}

Status Columns(const Row& row, size_t columns, std::string_view what) {
  // Extra columns pass: this guards only indexing below `columns`.
  if (row.size() >= columns) return Status();
  return Status::Error("resposta inesperada do servidor para " + std::string(what) +
                       ": uma linha de " + std::to_string(row.size()) + " colunas em vez de " +
                       std::to_string(columns));
}

}  // namespace dosacor::db
