/*
 * Turns a server's version text into a Dialect and supplies the statement forms that depend on it.
 * Of decides the kind first, then reads the numbers and refuses servers that are too old. The
 * other methods only read what Of stored, or the defaults of a Dialect built without it.
 */
#include "pkg/db/dialect.h"

#include <charconv>

#include "pkg/unicode/unicode.h"

namespace dosacor::db {
namespace {

// Reads "<major>.<minor>[.<patch>]" from the front of `text`; false when it does not start with
// at least a major and a minor number.
bool ReadVersion(std::string_view text, int* major, int* minor, int* patch) {
  const char* at = text.data();
  const char* end = at + text.size();
  // Moves `at` on only after a number was read, so a failed read leaves the position as it was.
  auto number = [&](int* into) {
    auto [next, ec] = std::from_chars(at, end, *into);
    if (ec != std::errc()) return false;
    at = next;
    return true;
  };
  // The comma expression steps past the dot only once both checks before it hold.
  auto dot = [&] { return at != end && *at == '.' && (++at, true); };
  *patch = 0;
  if (!number(major) || !dot() || !number(minor)) return false;
  // A missing patch is no failure and stays 0: "10.6-x" reads as 10.6.0.
  if (dot()) number(patch);
  return true;
}

}  // namespace

Result<Dialect> Dialect::Of(std::string_view version) {
  Dialect dialect;
  std::string_view rest = version;
  const bool mariadb = version.find("MariaDB") != std::string_view::npos;
  // MariaDB's greeting to old clients puts "5.5.5-" before its own version.
  if (mariadb && rest.substr(0, 6) == "5.5.5-") rest.remove_prefix(6);
  dialect.kind_ = mariadb ? Kind::kMariaDb : Kind::kMysql;
  const bool read = ReadVersion(rest, &dialect.major_, &dialect.minor_, &dialect.patch_);
  // The minor number counts only at the lowest accepted major: 11.4 passes although 4 is below 6,
  // while 10.5 fails.
  const bool recent =
      read && (mariadb ? (dialect.major_ > 10 || (dialect.major_ == 10 && dialect.minor_ >= 6))
                       : (dialect.major_ > 8 || (dialect.major_ == 8 && dialect.minor_ >= 4)));
  // Also taken when no version could be read. The message quotes the whole text, prefix included.
  if (!recent) {
    return Status::Error("o servidor de banco de dados é " +
                         std::string(mariadb ? "MariaDB " : "MySQL ") + unicode::Quote(version) +
                         "; o dosacor precisa de MariaDB 10.6 ou mais novo, ou de MySQL 8.4 ou "
                         "mais novo");
  }
  return dialect;
}

std::string Dialect::name() const {
  return std::string(mysql() ? "MySQL " : "MariaDB ") + std::to_string(major_) + "." +
         std::to_string(minor_) + "." + std::to_string(patch_);
}

std::vector<std::pair<std::string, std::string>> Dialect::cluster_sync() const {
  // An empty list means there is nothing to set.
  if (mysql()) return {};
  return {{"wsrep_sync_wait", "15"}};
}

std::vector<std::string_view> Dialect::set_definer_rights() const {
  // MySQL 8.4 still grants SET_USER_ID, which SET_ANY_DEFINER took over.
  if (mysql()) return {"'SUPER', 'SET_ANY_DEFINER', 'SET_USER_ID'", "'SYSTEM_USER'"};
  return {"'SUPER', 'SET USER'"};
}

std::string_view Dialect::set_definer_rights_named() const {
  return mysql() ? "os direitos SET_ANY_DEFINER e SYSTEM_USER" : "o direito SET USER (nem SUPER)";
}

std::string_view Dialect::hidden_key_attribute() const { return mysql() ? "INVISIBLE" : "IGNORED"; }

}  // namespace dosacor::db
