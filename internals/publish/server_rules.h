#ifndef DOSACOR_INTERNALS_PUBLISH_SERVER_RULES_H_
#define DOSACOR_INTERNALS_PUBLISH_SERVER_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"

namespace dosacor::publish {

// What the server asks of the run and what it offers, read from its variables once per run (when
// the run takes the brand: SafeReload::rules) and handed to each step that needs it.
struct ServerRules {
  // Every new table must have a primary key: innodb_force_primary_key, wsrep_mode with
  // REQUIRED_PRIMARY_KEY on a Galera node, or MySQL's sql_require_primary_key.
  bool primary_key_required = false;
  // A Galera node (wsrep_on): a named lock is seen by that node only.
  bool galera = false;
  // On a Galera node, the largest write set one transaction may replicate (wsrep_max_ws_size);
  // 0 elsewhere.
  uint64_t max_write_set = 0;
  // The server's processors (thread_pool_size, which the server sets from them); where it does
  // not tell (MySQL without its commercial thread pool), those of this machine for a server on
  // it, else 1.
  uint64_t processors = 1;
  bool processors_told = false;
  // Whether the server reads a file the client sends (local_infile), which every load needs.
  bool local_infile = true;
};

// The refusal of a server whose local_infile is OFF, before anything changes.
inline constexpr char kNoLocalInfile[] =
    "o servidor não aceita LOAD DATA LOCAL (local_infile=OFF); peça ao administrador do banco que "
    "o ligue (SET PERSIST local_infile = ON no MySQL, local_infile = ON na configuração do "
    "MariaDB); nada foi mudado";

// The rules that the server's global variables `rows` (name, value), as SHOW VARIABLES gives them,
// make; a variable missing from them leaves its default.
ServerRules RulesFrom(const std::vector<db::Row>& rows);

// The rules of the server `db` reaches, asked of it now; a failure of the client aborts the run.
ServerRules ReadServerRules(const Deadline& ctx, db::Handle& db);

// The invisible column that gives a table the primary key a server demands, leaving the visible
// layout as it was.
inline constexpr std::string_view kRowKeyColumn =
    "dosacor_linha BIGINT UNSIGNED NOT NULL AUTO_INCREMENT INVISIBLE PRIMARY KEY";

// `create` (a "CREATE TABLE … (" statement) with the invisible key as its first column when the
// server demands a primary key; else `create` itself.
std::string WithRowKey(const ServerRules& rules, std::string_view create);

// Whether `table` exists in the current database, asked of information_schema: a server that
// demands primary keys refuses even a CREATE TABLE IF NOT EXISTS of a table that is there.
bool TableExists(const Deadline& ctx, db::Handle& db, const std::string& table);

// Whether `table` has a primary key.
bool HasPrimaryKey(const Deadline& ctx, db::Handle& db, const std::string& table);

// Runs `create` (with the row key where the server `db` reaches demands it) unless `table` already
// exists. Aborts on failure.
void EnsureTable(const Deadline& ctx, db::Handle& db, const std::string& table,
                 std::string_view create);

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_SERVER_RULES_H_
