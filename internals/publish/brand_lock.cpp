#include "internals/publish/brand_lock.h"

#include <mysqld_error.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "pkg/sql/quote.h"

namespace dosacor::loader {
namespace {

constexpr const char* kTable = kLockTable;

std::string RowOf(const std::string& table) {
  return std::string(" FROM ") + kTable + " WHERE tabela = " + sql::Literal(table);
}

// Another connection has the row: a lock wait given up (NOWAIT and WAIT 0 give up at once), or a
// transaction rolled back to make way for another one's.
bool TakenElsewhere(const Status& status) {
  return status.server_error() == ER_LOCK_WAIT_TIMEOUT || status.server_error() == ER_LOCK_DEADLOCK;
}

bool NoSuchTable(const Status& status) { return status.server_error() == ER_NO_SUCH_TABLE; }

}  // namespace

std::string BrandLock::CreateTable() {
  return std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
         " (\n"
         "  tabela VARCHAR(64) NOT NULL PRIMARY KEY\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=latin1;";
}

BrandLock::BrandLock(std::unique_ptr<db::Handle> connection, std::string table)
    : connection_(std::move(connection)), table_(std::move(table)) {}

Result<bool> BrandLock::Take(const Deadline& ctx) {
  held_ = false;
  db::Handle& db = *connection_;
  const std::string wait = Patience(ctx);
  // The row is added when missing, committed on its own. Where it exists the insert changes
  // nothing, but it waits for a holder like the lock below does.
  const std::string insert = "SET STATEMENT innodb_lock_wait_timeout = " + wait +
                             " FOR INSERT IGNORE INTO " + kTable + " (tabela) VALUES (" +
                             sql::Literal(table_) + ")";
  Status row = db.Exec(ctx, insert);
  if (NoSuchTable(row)) {
    Status created = db.Exec(ctx, CreateTable());
    if (!created.ok()) return created;
    row = db.Exec(ctx, insert);
  }
  if (TakenElsewhere(row)) return false;
  if (!row.ok()) return row;

  Status begun = db.Exec(ctx, "START TRANSACTION");
  if (!begun.ok()) return begun;
  Result<std::optional<std::string>> locked =
      db.QueryValue(ctx, "SELECT @@in_transaction" + RowOf(table_) + " FOR UPDATE WAIT " + wait);
  if (locked.ok() && locked.value() == "1") {
    held_ = true;
    holder_ = std::to_string(db.server_id());
    return true;
  }
  (void)db.Exec(ctx, "ROLLBACK");
  // No row at all: someone deleted it between the two statements; a run that holds it does not.
  if (locked.ok() || TakenElsewhere(locked.status())) return false;
  return locked.status();
}

Result<bool> BrandLock::Hold(const Deadline& ctx) {
  if (held_) {
    // Inside our transaction the row is ours and this returns at once. Outside of it (a new
    // connection, or the transaction ended by the server) the statement takes the row and lets
    // it go on its own, and says so with in_transaction 0.
    Result<std::optional<std::string>> still = connection_->QueryValue(
        ctx, "SELECT @@in_transaction" + RowOf(table_) + " FOR UPDATE NOWAIT");
    if (still.ok() && still.value() == "1") return true;
  }
  return Take(ctx);
}

void BrandLock::Release(const Deadline& ctx) {
  if (!connection_) return;
  if (held_) (void)connection_->Exec(ctx, "ROLLBACK");
  held_ = false;
  connection_->Close();
}

// The server frees the row of a closed connection only once it has noticed the close: waiting a
// little is right while our own former connection is still listed, and only then.
std::string BrandLock::Patience(const Deadline& ctx) {
  if (holder_.empty()) return "0";
  Result<std::optional<std::string>> there = connection_->QueryValue(
      ctx, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + holder_ +
               " AND ID <> CONNECTION_ID()");
  return there.ok() && there.value() == "1" ? "10" : "0";
}

void BrandLock::Abandon(const Deadline& ctx, db::Handle& other, const std::string& table,
                        const std::string& holder) {
  if (holder.empty()) return;
  (void)other.Exec(ctx, "KILL CONNECTION " + holder);
  // On its own (autocommit) a locking read takes the row and lets it go at once: a row is seen
  // only once nobody holds it.
  const std::string free = "SELECT 1" + RowOf(table) + " FOR UPDATE SKIP LOCKED";
  while (!ctx.Done()) {
    Result<std::vector<db::Row>> rows = other.QueryRows(ctx, free);
    if (!rows.ok() || !rows.value().empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace dosacor::loader
