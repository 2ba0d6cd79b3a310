#ifndef DOSACOR_TESTING_DATABASE_H_
#define DOSACOR_TESTING_DATABASE_H_

#include <optional>
#include <string>
#include <vector>

#include "pkg/db/db.h"

namespace dosacor::testing {

// The test server named by DOSACOR_TEST_DB_HOST, _PORT, _USER, _PASS and _NAME; nullopt when
// they are not set (tests then skip).
std::optional<db::Params> TestServer();

// Whether the test server is MySQL (DOSACOR_TEST_DB_KIND=mysql, as scripts/test-mysql exports),
// for the few tests about what one kind of server alone does.
bool TestServerIsMysql();

// A derived table of the whole numbers 1 to `count` in the column `seq`, which both servers read
// (MariaDB's seq_1_to_N tables are its own), e.g. "SELECT seq FROM " + Sequence(3).
std::string Sequence(uint64_t count);

// The global variable that makes the test server demand a primary key of every new table.
const char* PrimaryKeyRule();

// Skips the current test when no test server is configured.
#define DOSACOR_REQUIRE_SERVER()                                                      \
  do {                                                                                \
    if (!::dosacor::testing::TestServer()) GTEST_SKIP() << "no test database server"; \
  } while (0)

// The TLS-enabled test server of `scripts/test-server start DIR --tls`: its parameters from
// DOSACOR_TEST_TLS_DB_HOST, _PORT, _USER, _PASS and _NAME, and the CA that signed its certificate
// (DOSACOR_TEST_TLS_CA) and one that did not (DOSACOR_TEST_TLS_OTHER_CA). Its certificate names
// the address 127.0.0.1 and no host name. The server offers TLS but does not require it.
struct TlsServer {
  db::Params params;
  std::string ca;
  std::string other_ca;
};
std::optional<TlsServer> TestTlsServer();

// Skips the current test when no TLS test server is configured.
#define DOSACOR_REQUIRE_TLS_SERVER()                                                         \
  do {                                                                                       \
    if (!::dosacor::testing::TestTlsServer()) GTEST_SKIP() << "no TLS test database server"; \
  } while (0)

using Row = std::vector<std::optional<std::string>>;

// Every row of `sql` run on the server of `params` (in its database, if one is named), values as
// the server sends them (NULL as nullopt). Fails the test on a server error.
std::vector<Row> QueryRows(const db::Params& params, const std::string& sql);

// The text of a .env file that points dosacor at the server and database of `params`.
std::string EnvFileFor(const db::Params& params);

// A database of its own for one test, created on the test server (or on `server`) and dropped with
// the object.
// The condition on information_schema.TABLES that picks a run's work tables, "<table>_carga_<hex>".
inline constexpr char kWorkTableCondition[] = "TABLE_NAME LIKE '%\\_carga\\_%'";

class ScratchDatabase {
 public:
  ScratchDatabase();
  explicit ScratchDatabase(db::Params server);
  ~ScratchDatabase();
  ScratchDatabase(const ScratchDatabase&) = delete;
  ScratchDatabase& operator=(const ScratchDatabase&) = delete;

  const std::string& name() const { return name_; }
  // The server's parameters with this database selected.
  db::Params params() const;
  // Every row of `sql` run in this database, values as the server sends them (NULL as nullopt).
  // Fails the test on a server error.
  std::vector<Row> Rows(const std::string& sql) const;
  // The first column of the first row of `sql`; nullopt for NULL or no row.
  std::optional<std::string> Value(const std::string& sql) const;
  // Runs `sql` (several statements allowed); fails the test on an error.
  void Exec(const std::string& sql) const;
  // The text of a .env file that points dosacor at this database.
  std::string EnvFile() const;
  // How many work tables the database holds, as the server writes the number.
  std::string WorkTables() const;

 private:
  db::Params server_;  // no database selected
  std::string name_;
};

// Sets the global string setting `name` of the server of `server` to `value` for the object's
// life, then back to what it was, whatever the test did in between.
class GlobalSetting {
 public:
  GlobalSetting(db::Params server, std::string name, const std::string& value);
  ~GlobalSetting();
  GlobalSetting(const GlobalSetting&) = delete;
  GlobalSetting& operator=(const GlobalSetting&) = delete;

 private:
  db::Params server_;
  std::string name_;
  std::string old_;
};

// An account of its own that may log in from 127.0.0.1 with a password and holds only
// `privileges` on `database`'s database, dropped with the object. Unlike the test account it has
// no SUPER, so the server runs init_connect for it.
class ScratchAccount {
 public:
  ScratchAccount(const ScratchDatabase& database, const std::string& privileges);
  ~ScratchAccount();
  ScratchAccount(const ScratchAccount&) = delete;
  ScratchAccount& operator=(const ScratchAccount&) = delete;

  // The database's parameters with this account's user and password.
  const db::Params& params() const { return params_; }

 private:
  db::Params admin_;
  db::Params params_;
};

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_DATABASE_H_
