#ifndef DOSACOR_INTERNALS_PUBLISH_CLAIM_H_
#define DOSACOR_INTERNALS_PUBLISH_CLAIM_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "internals/publish/brand_lock.h"
#include "internals/publish/lease.h"
#include "internals/undo/plan.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// The table of the claims every node of a Galera cluster sees.
inline constexpr char kLeaseTable[] = "dosacor_bloqueio";

// A run's hold on one brand table: the BrandLock (a row lock on a connection of its own, a worker
// of the run's handle, so that a stop of the run stops it too) and, on a Galera node, where the
// row lock is seen by that node alone, the Lease every node sees. A run connection that the client
// re-opened does not take the lock with it; the lock's own connection may be lost too, which Hold
// notices and mends.
class Claim {
 public:
  // For `table` of the brand `brand` (as the messages name it), through workers of `db`.
  Claim(db::Handle& db, std::string table, std::string brand);

  // Takes the lock without waiting: false when another connection holds it, having changed
  // nothing; a failure of the client aborts.
  bool TakeLock(const Deadline& ctx);
  // On a Galera node, once the lock is held: takes the lease for `expiry` (creating its table when
  // missing); false when another run holds a live one. A failure of the client aborts.
  bool TakeLease(const Deadline& ctx, db::Handle& db, std::chrono::seconds expiry);

  // Makes sure the lock is held, asking the server, and takes it again when its connection was
  // lost: true when held; false when another run took it meanwhile (give BusyError()); or the
  // client's error.
  Result<bool> Hold(const Deadline& ctx) { return lock_.Hold(ctx); }
  // Hold, and the lease on a Galera node: the busy error when either was lost. A failure of the
  // client aborts.
  Status StillOurs(const Deadline& ctx, db::Handle& db);

  // "outra importação da <brand> está em andamento neste banco; tente de novo quando ela terminar"
  Status BusyError() const;

  // Gives the lock and the lease back, best effort; again is harmless.
  void Release(const Deadline& ctx, db::Handle& db);
  // Once the releases of AddTo's plan have run: ends the lock's transaction and connection and the
  // lease's heartbeat, best effort.
  void Close(const Deadline& ctx);

  // The brand as the messages name it.
  const std::string& brand() const { return brand_; }

  // The server's id of the lock's connection now, 0 when there is none.
  uint64_t connection_id() const { return lock_.connection_id(); }

  // Adds to `plan` what gives the claim back from another connection: the lease's release and the
  // lock's holder, while held.
  void AddTo(undo::Plan& plan) const;

 private:
  std::string table_, brand_;
  BrandLock lock_;
  std::optional<Lease> lease_;
  bool released_ = false;
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_CLAIM_H_
