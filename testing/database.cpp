/*
 * Gives tests their database servers, read from environment variables, and objects that create
 * something on a server and undo it when destroyed. All SQL goes through RunSql, which opens a
 * connection for each call, so session variables and temporary tables do not last from one call to
 * the next. ScratchDatabase, GlobalSetting and ScratchAccount each change the server in the
 * constructor and reverse it in the destructor, keeping the parameters they need to connect again.
 */
#include "testing/database.h"

#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "testing/subprocess.h"

namespace dosacor::testing {
namespace {

// Connects with the plain client library, so that checks do not depend on the code under test.
MYSQL* Connect(const db::Params& p) {
  MYSQL* mysql = mysql_init(nullptr);
  // Forces TCP, since the client library would otherwise take the Unix socket for the host
  // "localhost".
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!p.server_public_key.empty()) {
    mysql_optionsv(mysql, MYSQL_SERVER_PUBLIC_KEY, p.server_public_key.c_str());
  }
  // CLIENT_MULTI_STATEMENTS lets one string hold several statements, which the scratch objects
  // rely on for their DROP and CREATE pairs.
  if (!mysql_real_connect(mysql, p.host.c_str(), p.user.c_str(), p.password.c_str(),
                          p.database.empty() ? nullptr : p.database.c_str(),
                          static_cast<unsigned>(std::stoi(p.port)), nullptr,
                          CLIENT_MULTI_STATEMENTS)) {
    std::string error = mysql_error(mysql);
    mysql_close(mysql);
    throw std::runtime_error("test connection failed: " + error);
  }
  return mysql;
}

// A failed connection throws out of Connect, while a failed statement is recorded as a non-fatal
// test failure and the rows read so far are returned. Rows of several statements end up in one
// list, in order.
std::vector<Row> RunSql(const db::Params& p, const std::string& sql) {
  MYSQL* mysql = Connect(p);
  std::vector<Row> rows;
  std::string error;
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    error = mysql_error(mysql);
  } else {
    do {
      MYSQL_RES* result = mysql_store_result(mysql);
      // A statement such as CREATE has no result set. In a do-while loop, continue goes to the
      // condition, so the next result is still fetched.
      if (result == nullptr) continue;
      unsigned fields = mysql_num_fields(result);
      while (MYSQL_ROW r = mysql_fetch_row(result)) {
        unsigned long* lengths = mysql_fetch_lengths(result);
        Row row;
        for (unsigned i = 0; i < fields; ++i) {
          // The length is passed because a value may contain NUL bytes; a null pointer is SQL
          // NULL, which stays distinct from an empty string.
          row.push_back(r[i] ? std::optional<std::string>(std::string(r[i], lengths[i]))
                             : std::nullopt);
        }
        rows.push_back(std::move(row));
      }
      mysql_free_result(result);
    } while (mysql_next_result(mysql) == 0);
    // mysql_next_result returns non-zero both at the end and on an error in a later statement;
    // mysql_errno tells the two apart.
    if (mysql_errno(mysql) != 0) error = mysql_error(mysql);
  }
  mysql_close(mysql);
  if (!error.empty()) ADD_FAILURE() << "query failed: " << error << "\n" << sql;
  return rows;
}

}  // namespace

std::vector<Row> QueryRows(const db::Params& params, const std::string& sql) {
  return RunSql(params, sql);
}

std::string EnvFileFor(const db::Params& p) {
  std::string file = "DB_DRIVER=mysql\nDB_USER=" + p.user + "\nDB_PASS=" + p.password +
                     "\nDB_HOST=" + p.host + "\nDB_PORT=" + p.port + "\nDB_NAME=" + p.database +
                     "\n";
  // The last two keys are written only when set, so the file does not name an empty key or socket.
  if (!p.server_public_key.empty()) file += "DB_SERVER_PUBLIC_KEY=" + p.server_public_key + "\n";
  if (!p.socket.empty()) file += "DB_SOCKET=" + p.socket + "\n";
  return file;
}

std::optional<db::Params> TestServer() {
  auto host = Env("DOSACOR_TEST_DB_HOST");
  auto port = Env("DOSACOR_TEST_DB_PORT");
  auto user = Env("DOSACOR_TEST_DB_USER");
  // Host, port and user are required; a missing password or database name becomes an empty string
  // instead.
  if (!host || !port || !user) return std::nullopt;
  db::Params params;
  params.host = *host;
  params.port = *port;
  params.user = *user;
  params.password = Env("DOSACOR_TEST_DB_PASS").value_or("");
  params.database = Env("DOSACOR_TEST_DB_NAME").value_or("");
  // A MySQL account logs in with caching_sha2_password, which needs the server's key outside TLS.
  params.server_public_key = Env("DOSACOR_TEST_DB_SERVER_PUBLIC_KEY").value_or("");
  return params;
}

// Builds the numbers from decimal digits, one ten-row table per digit, and filters off the excess.
// For 250 it joins d0, d1 and d2 into 1 + 1 * d0.d + 10 * d1.d + 100 * d2.d, which yields 1 to
// 1000 once each, then keeps seq <= 250.
std::string Sequence(uint64_t count) {
  const std::string digit =
      "(SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
      "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL "
      "SELECT 9)";
  std::string sum = "1", from;
  uint64_t scale = 1;
  // scale is also the number of rows joined so far, so 10 needs one digit table and 11 needs two.
  for (int i = 0; scale < count; ++i, scale *= 10) {
    const std::string name = "d" + std::to_string(i);
    sum += " + " + std::to_string(scale) + " * " + name + ".d";
    from += (from.empty() ? "" : " CROSS JOIN ") + digit + " AS " + name;
  }
  // For a count of 0 or 1 the loop adds no table, so one row gives seq 1, which the filter drops
  // for 0.
  if (from.empty()) from = "(SELECT 0 AS d) AS d0";
  return "(SELECT seq FROM (SELECT " + sum + " AS seq FROM " + from +
         ") AS numbers WHERE seq <= " + std::to_string(count) + ") AS sequence";
}

const char* PrimaryKeyRule() {
  return TestServerIsMysql() ? "sql_require_primary_key" : "innodb_force_primary_key";
}

bool TestServerIsMysql() { return Env("DOSACOR_TEST_DB_KIND").value_or("") == "mysql"; }

std::optional<TlsServer> TestTlsServer() {
  auto host = Env("DOSACOR_TEST_TLS_DB_HOST");
  auto port = Env("DOSACOR_TEST_TLS_DB_PORT");
  auto user = Env("DOSACOR_TEST_TLS_DB_USER");
  auto ca = Env("DOSACOR_TEST_TLS_CA");
  auto other_ca = Env("DOSACOR_TEST_TLS_OTHER_CA");
  if (!host || !port || !user || !ca || !other_ca) return std::nullopt;
  TlsServer server;
  server.params.host = *host;
  server.params.port = *port;
  server.params.user = *user;
  server.params.password = Env("DOSACOR_TEST_TLS_DB_PASS").value_or("");
  server.params.database = Env("DOSACOR_TEST_TLS_DB_NAME").value_or("");
  server.ca = *ca;
  server.other_ca = *other_ca;
  return server;
}

// Throws std::bad_optional_access when no server is configured, so a test uses
// DOSACOR_REQUIRE_SERVER before creating one.
ScratchDatabase::ScratchDatabase() : ScratchDatabase(TestServer().value()) {}

ScratchDatabase::ScratchDatabase(db::Params server) : server_(std::move(server)) {
  static std::atomic<int> counter{0};
  // The process id separates test programs running at once, and the counter separates objects
  // within one program.
  name_ = "dosacor_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  // The connection that creates or drops the database must not select it, as it may not exist at
  // that moment.
  server_.database.clear();
  RunSql(server_, "DROP DATABASE IF EXISTS " + name_ + "; CREATE DATABASE " + name_ +
                      " CHARACTER SET latin1");
}

ScratchDatabase::~ScratchDatabase() { RunSql(server_, "DROP DATABASE IF EXISTS " + name_); }

db::Params ScratchDatabase::params() const {
  db::Params p = server_;
  p.database = name_;
  return p;
}

std::vector<Row> ScratchDatabase::Rows(const std::string& sql) const {
  return RunSql(params(), sql);
}

std::optional<std::string> ScratchDatabase::Value(const std::string& sql) const {
  std::vector<Row> rows = Rows(sql);
  // SQL NULL and an empty result both come back as nullopt, so a caller cannot tell them apart.
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

void ScratchDatabase::Exec(const std::string& sql) const { RunSql(params(), sql); }

std::string ScratchDatabase::EnvFile() const { return EnvFileFor(params()); }

std::string ScratchDatabase::WorkTables() const {
  // DATABASE() is this scratch database because Value connects with params().
  return Value(
             "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND " +
             std::string(kWorkTableCondition))
      .value_or("NULL");
}

namespace {

std::string StringLiteral(const std::string& text) {
  std::string literal = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "'";
}

// MySQL takes a number only as a number for a numeric variable: '1' is refused.
std::string ValueLiteral(const std::string& text) {
  // The empty string has to be ruled out first: it has no non-digit either, yet must become '' to
  // be valid SQL.
  const bool number = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  return number ? text : StringLiteral(text);
}

}  // namespace

GlobalSetting::GlobalSetting(db::Params server, std::string name, const std::string& value)
    : server_(std::move(server)), name_(std::move(name)) {
  server_.database.clear();
  // The old value is read before the SET, as the destructor has nothing else to restore from. The
  // name goes into the statement as it is, so it must be a plain variable name.
  std::vector<Row> rows = RunSql(server_, "SELECT @@GLOBAL." + name_);
  if (!rows.empty() && !rows[0].empty()) old_ = rows[0][0].value_or("");
  RunSql(server_, "SET GLOBAL " + name_ + " = " + ValueLiteral(value));
}

GlobalSetting::~GlobalSetting() {
  RunSql(server_, "SET GLOBAL " + name_ + " = " + ValueLiteral(old_));
}

// admin_ selects the scratch database, so the account must be destroyed while that database still
// exists; declaring it after the ScratchDatabase ensures this.
ScratchAccount::ScratchAccount(const ScratchDatabase& database, const std::string& privileges)
    : admin_(database.params()), params_(database.params()) {
  static std::atomic<int> counter{0};
  params_.user = "dosacor_a" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  params_.password = "Pw-" + params_.user;
  // The privileges are pasted into the GRANT, so they take its syntax, such as "SELECT, INSERT".
  RunSql(admin_, "DROP USER IF EXISTS '" + params_.user + "'@'127.0.0.1'; CREATE USER '" +
                     params_.user + "'@'127.0.0.1' IDENTIFIED BY '" + params_.password +
                     "'; GRANT " + privileges + " ON " + database.name() + ".* TO '" +
                     params_.user + "'@'127.0.0.1'");
}

ScratchAccount::~ScratchAccount() {
  RunSql(admin_, "DROP USER IF EXISTS '" + params_.user + "'@'127.0.0.1'");
}

}  // namespace dosacor::testing
