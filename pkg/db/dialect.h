#ifndef DOSACOR_PKG_DB_DIALECT_H_
#define DOSACOR_PKG_DB_DIALECT_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/status/status.h"

namespace dosacor::db {

// The kind and version of the server a connection reached, and every statement form that must
// differ between MariaDB and MySQL. Read once from the server's greeting; stages ask it for a form
// and never look at the kind themselves. Where one form means the same on both servers, that form
// is used and nothing here is asked.
class Dialect {
 public:
  enum class Kind { kMariaDb, kMysql };

  // The dialect of the server whose version text (the greeting's, as mysql_get_server_info gives
  // it: "10.11.6-MariaDB-0+deb12u1", "5.5.5-10.11.6-MariaDB", "9.7.4-2", "8.4.3") is `version`.
  // A server older than MariaDB 10.6 or MySQL 8.4, or a text that names no version, gives
  //   o servidor de banco de dados é <kind> <version>; o dosacor precisa de MariaDB 10.6 ou mais
  //   novo, ou de MySQL 8.4 ou mais novo
  static Result<Dialect> Of(std::string_view version);

  Dialect() = default;

  Kind kind() const { return kind_; }
  bool mysql() const { return kind_ == Kind::kMysql; }
  // "MariaDB 10.11.6" or "MySQL 9.7.4", for messages.
  std::string name() const;

  // Whether the server has MD5(): MySQL 9 dropped it (and SHA1()).
  bool has_md5() const { return kind_ == Kind::kMariaDb || major_ < 9; }

  // The session settings that make a Galera node catch up with the cluster before a statement
  // (wsrep_sync_wait); none on MySQL, which has no such variable.
  std::vector<std::pair<std::string, std::string>> cluster_sync() const;

  // Whether information_schema hides a table's triggers altogether from an account without the
  // TRIGGER right (MySQL), instead of showing their names (MariaDB).
  bool hides_triggers() const { return mysql(); }

  // The rights that let an account create a trigger whose definer is another account, as
  // information_schema.USER_PRIVILEGES names them: groups of quoted names for an IN (...) list,
  // one right of each group needed. MySQL also wants SYSTEM_USER where the definer has it, which
  // an account cannot see of another: it is asked for always.
  std::vector<std::string_view> set_definer_rights() const;
  // Those rights in a message: "o direito SET USER (nem SUPER)", "os direitos ... e SYSTEM_USER".
  std::string_view set_definer_rights_named() const;

  // The value of SHOW INDEX's 14th column for a key hidden from the optimizer: MariaDB's
  // Ignored is "YES", MySQL's Visible is "NO".
  std::string_view hidden_key_value_shown() const { return mysql() ? "NO" : "YES"; }
  // The key attribute that hides a key: IGNORED or INVISIBLE.
  std::string_view hidden_key_attribute() const;

 private:
  Kind kind_ = Kind::kMariaDb;
  int major_ = 10;
  int minor_ = 6;
  int patch_ = 0;
};

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_DIALECT_H_
