#include "internals/publish/brand_lock.h"

#include <mysqld_error.h>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "pkg/db/session_scope.h"
#include "pkg/sql/quote.h"

namespace dosacor::publish {
namespace {

constexpr const char* kTable = kLockTable;
// MySQL's refusal of a NOWAIT lock (MariaDB gives a lock wait timeout).
constexpr unsigned kLockNowait = 3572;

std::string RowOf(const std::string& table) {
  return std::string(" FROM ") + kTable + " WHERE tabela = " + sql::Literal(table);
}

// Another connection has the row: a lock wait given up (MySQL's NOWAIT says so with an error of
// its own), or a transaction rolled back to make way for another one's.
bool TakenElsewhere(const Status& status) {
  return status.server_error() == ER_LOCK_WAIT_TIMEOUT ||
         status.server_error() == ER_LOCK_DEADLOCK || status.server_error() == kLockNowait;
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
  Result<bool> locked = LockRow(ctx, wait);
  if (!locked.ok() || locked.value() || !missing_) return locked;
  // The row is added when missing, committed on its own; a run adding it at the same moment makes
  // this one wait for that insert alone.
  const std::string insert = std::string("INSERT IGNORE INTO ") + kTable + " (tabela) VALUES (" +
                             sql::Literal(table_) + ")";
  Status row = db.Exec(ctx, insert);
  if (NoSuchTable(row)) {
    Status created = db.Exec(ctx, CreateTable());
    if (!created.ok()) return created;
    row = db.Exec(ctx, insert);
  }
  if (TakenElsewhere(row)) return false;
  if (!row.ok()) return row;
  return LockRow(ctx, wait);
}

// Locks the brand's row in a transaction left open, waiting at most `wait` seconds for a holder:
// true once it is ours, false when another connection holds it; missing_ says whether the row was
// there at all.
Result<bool> BrandLock::LockRow(const Deadline& ctx, const std::string& wait) {
  db::Handle& db = *connection_;
  missing_ = false;
  Status begun = db.Exec(ctx, "START TRANSACTION");
  if (!begun.ok()) return begun;
  // NOWAIT gives up at once on both servers; a wait of a few seconds is the session's lock wait.
  Result<std::vector<db::Row>> rows = Status();
  const std::string lock = "SELECT 1" + RowOf(table_) + " FOR UPDATE";
  if (wait == "0") {
    rows = db.QueryRows(ctx, lock + " NOWAIT", 1);
  } else {
    Status waited = db::WithSession(ctx, db, {{"innodb_lock_wait_timeout", wait}}, [&] {
      rows = db.QueryRows(ctx, lock, 1);
      return rows.ok() ? Status() : rows.status();
    });
    if (!waited.ok() && rows.ok()) rows = waited;
  }
  if (rows.ok() && !rows.value().empty()) {
    held_ = true;
    holder_ = std::to_string(db.server_id());
    held_on_ = db.connection_serial();
    return true;
  }
  (void)db.Exec(ctx, "ROLLBACK");
  if (rows.ok() || NoSuchTable(rows.status())) {
    missing_ = true;
    return false;
  }
  if (TakenElsewhere(rows.status())) return false;
  return rows.status();
}

Result<bool> BrandLock::Hold(const Deadline& ctx) {
  // The transaction that holds the row lives as long as the connection it was begun on: on that
  // connection the row is ours, and a locking read of it returns at once.
  if (held_ && connection_->connection_serial() == held_on_) {
    Result<std::vector<db::Row>> still =
        connection_->QueryRows(ctx, "SELECT 1" + RowOf(table_) + " FOR UPDATE NOWAIT", 1);
    if (still.ok() && !still.value().empty() && connection_->connection_serial() == held_on_) {
      return true;
    }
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

std::string BrandLock::FreeStatement(const std::string& table) {
  // On its own (autocommit) a locking read takes the row and lets it go at once: a row is seen
  // only once nobody holds it.
  return "SELECT 1" + RowOf(table) + " FOR UPDATE SKIP LOCKED";
}

}  // namespace dosacor::publish
