#ifndef DOSACOR_PKG_DB_ANSWER_H_
#define DOSACOR_PKG_DB_ANSWER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/status/status.h"

// Answers of the server checked before use: a server, or someone in the middle, may send anything,
// and what it sends must end the run with a clear error, never with an exception.
namespace dosacor::db {

// The whole number `text` holds (digits only, at most UINT64_MAX); NULL reads as 0. Anything else
// gives "resposta inesperada do servidor para <what>: <text quoted> não é um número".
Result<uint64_t> WholeNumber(const std::optional<std::string>& text, std::string_view what);

// The only row of `rows`, which must be one row of exactly `columns` values; else
// "resposta inesperada do servidor para <what>: <n> linhas de <m> colunas em vez de 1 de
// <columns>" (with the size of the first row, or 0 columns for none).
Result<Row> OnlyRow(const std::vector<Row>& rows, size_t columns, std::string_view what);

// Whether `row` has at least `columns` values; else "resposta inesperada do servidor para <what>:
// uma linha de <n> colunas em vez de <columns>".
Status Columns(const Row& row, size_t columns, std::string_view what);

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_ANSWER_H_
