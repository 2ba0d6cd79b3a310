#include "internals/publish/lease.h"

#include <mysqld_error.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pkg/db/session_scope.h"
#include "pkg/sql/quote.h"

namespace dosacor::publish {
namespace {

constexpr char kTable[] = "dosacor_bloqueio";
constexpr auto kServerTimeout = std::chrono::seconds(10);

std::string Where(const std::string& table, const std::string& owner) {
  return " WHERE tabela = " + sql::Literal(table) + " AND dono = " + sql::Literal(owner);
}

// Error numbers of an insert that lost to a concurrent one: a duplicate key, or a write set that
// failed certification (seen as a deadlock).
bool LostTheRace(const Status& status) {
  return status.server_error() == ER_DUP_ENTRY || status.server_error() == ER_LOCK_DEADLOCK;
}

}  // namespace

// Renews the claim on a connection of its own until stopped, or until a renewal finds no row to
// renew: the claim was deleted, or taken over after a stall, and is no longer this run's.
struct Lease::Heartbeat {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
  std::atomic<bool> lost{false};
  std::thread thread;

  Heartbeat(std::unique_ptr<db::Handle> db, std::string renew, std::chrono::seconds every) {
    thread = std::thread([this, db = std::move(db), renew = std::move(renew), every] {
      std::unique_lock lock(mutex);
      while (!wake.wait_for(lock, every, [this] { return stopped; })) {
        lock.unlock();
        // A failed renewal (the server busy or gone) may succeed next time; a renewal that
        // matched no row never will.
        Result<db::Outcome> renewed =
            db->ExecOutcome(Deadline::After(kServerTimeout), renew, nullptr, 0);
        lock.lock();
        if (renewed.ok() && renewed.value().affected == 0) {
          lost = true;
          return;
        }
      }
    });
  }
  ~Heartbeat() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
};

std::string Lease::CreateTable() {
  return std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
         " (\n"
         "  tabela VARCHAR(64) NOT NULL PRIMARY KEY,\n"
         "  dono VARCHAR(64) NOT NULL,\n"
         "  renovado DATETIME(6) NOT NULL\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=latin1;";
}

Result<std::optional<Lease>> Lease::Take(const Deadline& ctx, db::Handle& db,
                                         const std::string& table, std::chrono::seconds expiry) {
  // A claim its run stopped renewing belongs to nobody; so does one renewed further ahead than
  // the expiry, which no heartbeat writes (the nodes' clocks differ by much less), lest a row
  // dated in the future hold the brand for ever.
  const std::string interval = " INTERVAL " + std::to_string(expiry.count()) + " SECOND";
  const std::string expire =
      std::string("DELETE FROM ") + kTable + " WHERE tabela = " + sql::Literal(table) +
      " AND (renovado < NOW(6) -" + interval + " OR renovado > NOW(6) +" + interval + ")";
  // A node applies what the others committed a moment later: what it reads of the claims, and
  // what it writes to them, must wait until it has caught up, or a claim just given back through
  // another node would still look held.
  Status expired =
      db::WithSession(ctx, db, db.dialect().cluster_sync(), [&] { return db.Exec(ctx, expire); });
  if (!expired.ok() && !LostTheRace(expired)) return expired;
  Result<std::optional<std::string>> owner = db.QueryValue(ctx, "SELECT UUID()");
  if (!owner.ok()) return owner.status();
  const std::string dono = owner.value().value_or("");
  const std::string claim = std::string("INSERT INTO ") + kTable +
                            " (tabela, dono, renovado) VALUES (" + sql::Literal(table) + ", " +
                            sql::Literal(dono) + ", NOW(6))";
  Status inserted =
      db::WithSession(ctx, db, db.dialect().cluster_sync(), [&] { return db.Exec(ctx, claim); });
  if (LostTheRace(inserted)) return std::optional<Lease>();
  if (!inserted.ok()) return inserted;
  const std::string renew =
      std::string("UPDATE ") + kTable + " SET renovado = NOW(6)" + Where(table, dono);
  auto every = std::max(std::chrono::seconds(1), expiry / 4);
  auto heartbeat = std::make_unique<Heartbeat>(db.Sibling(kServerTimeout), renew, every);
  return std::optional<Lease>(Lease(table, dono, std::move(heartbeat)));
}

Lease::Lease(std::string table, std::string owner, std::unique_ptr<Heartbeat> heartbeat)
    : table_(std::move(table)), owner_(std::move(owner)), heartbeat_(std::move(heartbeat)) {}
Lease::Lease(Lease&&) noexcept = default;
Lease& Lease::operator=(Lease&&) noexcept = default;
Lease::~Lease() = default;

Result<bool> Lease::StillOurs(const Deadline& ctx, db::Handle& db) const {
  if (heartbeat_ && heartbeat_->lost) return false;
  Result<std::optional<std::string>> count =
      db.QueryValue(ctx, std::string("SELECT COUNT(*) FROM ") + kTable + Where(table_, owner_));
  if (!count.ok()) return count.status();
  return count.value() == "1";
}

void Lease::Release(const Deadline& ctx, db::Handle& db) {
  heartbeat_.reset();
  (void)db.Exec(ctx, ReleaseStatement(table_, owner_));
}

std::string Lease::ReleaseStatement(const std::string& table, const std::string& owner) {
  return std::string("DELETE FROM ") + kTable + Where(table, owner);
}

}  // namespace dosacor::publish
