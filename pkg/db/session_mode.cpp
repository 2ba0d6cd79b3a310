#include "pkg/db/session_mode.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "pkg/unicode/unicode.h"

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

bool AsciiSafeCharset(std::string_view charset) {
  return charset == "utf8mb4" || charset == "utf8mb3" || charset == "utf8" || charset == "latin1" ||
         charset == "ascii";
}

namespace {

Status KeepCharsetAsciiSafe(Handle& handle, const std::string& charset) {
  if (AsciiSafeCharset(charset)) return Status();
  Deadline none = Deadline::None();
  Status set = handle.Exec(none, "SET NAMES utf8mb4");
  if (!set.ok()) return set;
  Result<std::optional<std::string>> now =
      handle.QueryValue(none, "SELECT @@SESSION.character_set_client");
  if (!now.ok()) return now.status();
  if (AsciiSafeCharset(now.value().value_or(""))) return Status();
  return Status::Error("character_set_client is " + unicode::Quote(now.value().value_or("")) +
                       " even after SET NAMES utf8mb4: file names cannot be sent safely in it");
}

}  // namespace

Status KeepLiteralsPlain(Handle& handle) {
  Deadline none = Deadline::None();
  Result<std::vector<Row>> session =
      handle.QueryRows(none, "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client");
  if (!session.ok()) return session.status();
  Row row = session.value().empty() ? Row(2) : session.value()[0];
  row.resize(2);
  std::string current = row[0].value_or("");
  std::string plain = PlainLiteralMode(current);
  if (plain != current) {
    Status set = handle.Exec(none, "SET SESSION sql_mode = '" + plain + "'");
    if (!set.ok()) return set;
  }
  return KeepCharsetAsciiSafe(handle, row[1].value_or(""));
}

}  // namespace dosacor::db
