#include "internals/publish/server_rules.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "pkg/db/answer.h"
#include "pkg/logging/logging.h"
#include "pkg/sql/must_exec.h"
#include "pkg/sql/quote.h"

namespace dosacor::publish {
namespace {

std::optional<std::string> Ask(const Deadline& ctx, db::Handle& db, const std::string& query) {
  Result<std::optional<std::string>> value = db.QueryValue(ctx, query);
  if (!value.ok()) logging::Abort(value.status());
  return value.value();
}

// SHOW VARIABLES, unlike @@name, does not fail for a variable this server lacks.
constexpr char kRulesQuery[] =
    "SHOW GLOBAL VARIABLES WHERE Variable_name IN ('innodb_force_primary_key', 'wsrep_on', "
    "'wsrep_mode', 'sql_require_primary_key', 'wsrep_max_ws_size', 'thread_pool_size', "
    "'local_infile')";

}  // namespace

ServerRules RulesFrom(const std::vector<db::Row>& rows) {
  ServerRules read;
  std::string wsrep_mode;
  for (const db::Row& row : rows) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    const std::string& name = *row[0];
    const std::string& value = *row[1];
    const bool on = value == "ON" || value == "1";
    if (name == "innodb_force_primary_key" || name == "sql_require_primary_key") {
      read.primary_key_required |= on;
    } else if (name == "wsrep_on") {
      read.galera = on;
    } else if (name == "wsrep_mode") {
      wsrep_mode = value;
    } else if (name == "wsrep_max_ws_size") {
      read.max_write_set = std::strtoull(value.c_str(), nullptr, 10);
    } else if (name == "local_infile") {
      read.local_infile = on;
    } else if (name == "thread_pool_size") {
      read.processors = std::max(1, std::atoi(value.c_str()));
      read.processors_told = true;
    }
  }
  if (read.galera && wsrep_mode.find("REQUIRED_PRIMARY_KEY") != std::string::npos) {
    read.primary_key_required = true;
  }
  if (!read.galera) read.max_write_set = 0;
  return read;
}

ServerRules ReadServerRules(const Deadline& ctx, db::Handle& db) {
  Result<std::vector<db::Row>> rows = db.QueryRows(ctx, kRulesQuery);
  if (!rows.ok()) logging::Abort(rows.status());
  ServerRules rules = RulesFrom(rows.value());
  const db::Params& where = db.params();
  const bool here = !where.socket.empty() || where.host.empty() || where.host == "127.0.0.1" ||
                    where.host == "localhost" || where.host == "::1";
  if (!rules.processors_told && here) {
    rules.processors = std::max(1u, std::thread::hardware_concurrency());
  }
  return rules;
}

std::string WithRowKey(const ServerRules& rules, std::string_view create) {
  std::string statement(create);
  if (!rules.primary_key_required) return statement;
  size_t open = statement.find('(');
  if (open == std::string::npos) return statement;
  return statement.insert(open + 1, "\n  " + std::string(kRowKeyColumn) + ",");
}

// Whether the count `query` gives is above zero; an answer that is no count stops the run.
bool AnyCounted(const Deadline& ctx, db::Handle& db, const std::string& query,
                const std::string& what) {
  Result<uint64_t> count = db::WholeNumber(Ask(ctx, db, query), what);
  if (!count.ok()) logging::Abort(count.status());
  return count.value() > 0;
}

bool TableExists(const Deadline& ctx, db::Handle& db, const std::string& table) {
  return AnyCounted(ctx, db,
                    "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                    "DATABASE() AND TABLE_NAME = " +
                        sql::Literal(table),
                    "a existência de " + table);
}

bool HasPrimaryKey(const Deadline& ctx, db::Handle& db, const std::string& table) {
  return AnyCounted(ctx, db,
                    "SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
                    "DATABASE() AND TABLE_NAME = " +
                        sql::Literal(table) + " AND INDEX_NAME = 'PRIMARY'",
                    "a chave primária de " + table);
}

void EnsureTable(const Deadline& ctx, db::Handle& db, const std::string& table,
                 std::string_view create) {
  if (TableExists(ctx, db, table)) return;
  sql::MustExec(ctx, db, WithRowKey(ReadServerRules(ctx, db), create));
}

}  // namespace dosacor::publish
