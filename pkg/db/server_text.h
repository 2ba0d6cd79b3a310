#ifndef DOSACOR_PKG_DB_SERVER_TEXT_H_
#define DOSACOR_PKG_DB_SERVER_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the tool decides on in the server's own texts, read here and nowhere else. The handle pins
// every session's messages to English (lc_messages = en_US), so one wording per server kind is
// enough; what is read is handed on as typed fields (Outcome, Warning, Status::os_error).
namespace dosacor::db {

// The figures of a LOAD DATA's info line, "Records: 3  Deleted: 0  Skipped: 0  Warnings: 1".
struct LoadCounts {
  uint64_t records = 0;
  uint64_t deleted = 0;
  uint64_t skipped = 0;
  uint64_t warnings = 0;
  bool operator==(const LoadCounts&) const = default;
};

// The figures `info` holds; a missing or unreadable one is 0, so an empty text gives all zeros.
LoadCounts LoadCountsOf(std::string_view info);

// The row a warning's message names: "… at row N" for a value, "Row N …" for a line's fields
// ("Row 3 was truncated; …", "Row 3 doesn't contain data for all columns"); nullopt for none.
std::optional<uint64_t> RowNamed(std::string_view message);

// `message` naming row `row` where it names one (as RowNamed reads it), the rest unchanged: what
// the server would have written had the statement's rows been counted from further back.
std::string WithRowNamed(std::string_view message, uint64_t row);

// The operating system's error number a server error's message gives for the file operation that
// failed: "(Errcode: 28 …" and "(errno: 28 …" on MariaDB, "(OS errno 28 - …" on MySQL, "Got error
// 28 …" from a storage engine on both; for ENOSPC the number is shared with errors that say
// nothing of space (1, 3, 1030, …), so only this text tells it. "No space left on device" with no
// number gives 28. 0 when the message names none.
unsigned OsErrorNamed(std::string_view message);

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_SERVER_TEXT_H_
