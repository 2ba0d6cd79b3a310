#include "pkg/db/session_mode.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace dosacor::db {
namespace {

constexpr std::array<std::string_view, 8> kLiteralModes = {
    "NO_BACKSLASH_ESCAPES", "ANSI_QUOTES", "ANSI", "ORACLE", "DB2", "MSSQL", "MAXDB", "POSTGRESQL"};

bool IsModeWord(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::string PlainLiteralMode(const std::string& mode) {
  std::string plain;
  size_t start = 0;
  while (start <= mode.size()) {
    size_t comma = mode.find(',', start);
    if (comma == std::string::npos) comma = mode.size();
    std::string_view word(mode.data() + start, comma - start);
    bool literal =
        std::find(kLiteralModes.begin(), kLiteralModes.end(), word) != kLiteralModes.end();
    if (IsModeWord(word) && !literal) {
      if (!plain.empty()) plain += ',';
      plain += word;
    }
    start = comma + 1;
  }
  return plain;
}

Status KeepLiteralsPlain(Handle& handle) {
  Deadline none = Deadline::None();
  Result<std::optional<std::string>> mode = handle.QueryValue(none, "SELECT @@SESSION.sql_mode");
  if (!mode.ok()) return mode.status();
  std::string current = mode.value().value_or("");
  std::string plain = PlainLiteralMode(current);
  if (plain == current) return Status();
  return handle.Exec(none, "SET SESSION sql_mode = '" + plain + "'");
}

}  // namespace dosacor::db
