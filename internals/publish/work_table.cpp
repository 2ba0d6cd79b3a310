#include "internals/publish/work_table.h"

#include <utility>
#include <vector>

#include "internals/publish/owned_tables.h"
#include "pkg/db/answer.h"
#include "pkg/logging/logging.h"
#include "pkg/sql/must_exec.h"
#include "pkg/sql/quote.h"

namespace dosacor::publish {

std::string CreateFormulaTable(std::string_view table) {
  return "CREATE TABLE IF NOT EXISTS " + std::string(table) +
         " (\n"
         "  colecao VARCHAR(60),\n"
         "  cor_codigo VARCHAR(40),\n"
         "  cor_nome VARCHAR(200),\n"
         "  produto VARCHAR(200),\n"
         "  base VARCHAR(10),\n"
         "  embalagem VARCHAR(40),\n"
         "  capacidade INT,\n"
         "  corante VARCHAR(40),\n"
         "  mls DECIMAL(10,2),\n"
         "  id CHAR(36),\n"
         "  KEY idx_cor_codigo (cor_codigo),\n"
         "  KEY idx_produto (produto),\n"
         "  KEY idx_prod_base_cap (produto, base, capacidade)\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=latin1;";
}

// Each run's name is its own: a run through another Galera node that took over a claim this one
// let lapse, or one that took the lock while this one had lost its connection, can at most drop
// it, as a left-over, and the swap then fails instead of putting in rows that are not this run's.
IncomingTable::IncomingTable(std::string table)
    : table_(std::move(table)), work_(UnguessableName(table_ + "_carga_")) {}

void IncomingTable::Prepare(const Deadline& ctx, db::Handle& db, const ServerRules& rules) {
  DropLeftOvers(ctx, db);
  // A server that demands primary keys refuses a copy of a table without one: the work table then
  // takes the formula layout with the invisible key, and the swap replaces the table by it.
  // Such a server (Galera's REQUIRED_PRIMARY_KEY) also refuses CREATE TABLE … LIKE whatever the
  // table has, so the copy is made from the table's own creation statement.
  if (!rules.primary_key_required) {
    sql::MustExec(ctx, db, "CREATE TABLE " + work_ + " LIKE " + table_);
  } else if (!HasPrimaryKey(ctx, db, table_)) {
    sql::MustExec(ctx, db, WithRowKey(rules, CreateFormulaTable(work_)));
  } else {
    Result<std::vector<db::Row>> shown = db.QueryRows(ctx, "SHOW CREATE TABLE " + table_);
    if (!shown.ok()) logging::Abort(shown.status());
    Result<db::Row> row = db::OnlyRow(shown.value(), 2, "SHOW CREATE TABLE " + table_);
    if (!row.ok()) logging::Abort(row.status());
    std::string create = row.value()[1].value_or("");
    const std::string head = "CREATE TABLE `" + table_ + "`";
    if (create.rfind(head, 0) != 0) logging::Abort("SHOW CREATE TABLE " + table_ + ": " + create);
    sql::MustExec(ctx, db, "CREATE TABLE `" + work_ + "`" + create.substr(head.size()));
  }
  prepared_ = true;
  Result<DeferredKeys> keys = DeferredKeys::Read(ctx, db, work_);
  if (!keys.ok()) logging::Abort(keys.status());
  keys_ = std::move(keys.value());
  if (!keys_.empty()) sql::MustExec(ctx, db, keys_.DropStatement(work_));
}

void IncomingTable::DropLeftOvers(const Deadline& ctx, db::Handle& db) {
  const std::string like = sql::Literal(sql::LikeExactly(table_ + "_carga_") + "%");
  Result<std::vector<db::Row>> left = db.QueryRows(
      ctx,
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "(TABLE_NAME = " +
          sql::Literal(table_ + "_carga") + " OR TABLE_NAME LIKE " + like + ")");
  if (!left.ok()) logging::Abort(left.status());
  std::string drop = "DROP TABLE IF EXISTS " + work_ + ", " + table_ + "_descarte";
  for (const db::Row& row : left.value()) {
    const std::string name = row.empty() ? "" : row[0].value_or("");
    if (name.empty()) continue;
    if (name != work_) drop += ", " + sql::Identifier(name);
  }
  sql::MustExec(ctx, db, drop);
}

void IncomingTable::AddKeys(const Deadline& ctx, db::Handle& db) {
  if (!keys_.empty()) sql::MustExec(ctx, db, keys_.AddStatement(work_));
}

void IncomingTable::Analyze(const Deadline& ctx, db::Handle& db) {
  Result<std::vector<db::Row>> analyzed = db.QueryRows(ctx, "ANALYZE TABLE " + work_);
  if (!analyzed.ok()) logging::Abort(analyzed.status());
}

}  // namespace dosacor::publish
