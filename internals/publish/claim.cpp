/*
 * Joins two holds on a brand table: the lock in lock_, taken first, and the optional lease in
 * lease_, taken once the lock is held. StillOurs checks both again during the run. Release and
 * Close end them and set released_, after which AddTo leaves a plan untouched.
 */
#include "internals/publish/claim.h"

#include <utility>

#include "internals/publish/server_rules.h"
#include "pkg/logging/logging.h"
#include "pkg/sql/must_exec.h"

namespace dosacor::publish {

// lock_ gets the member table_ because the parameter has already been moved from; this needs
// table_ to be declared before lock_.
Claim::Claim(db::Handle& db, std::string table, std::string brand)
    : table_(std::move(table)), brand_(std::move(brand)), lock_(db.Worker(), table_) {}

bool Claim::TakeLock(const Deadline& ctx) {
  Result<bool> locked = lock_.Take(ctx);
  if (!locked.ok()) logging::Abort(locked.status());
  return locked.value();
}

bool Claim::TakeLease(const Deadline& ctx, db::Handle& db, std::chrono::seconds expiry) {
  if (!TableExists(ctx, db, kLeaseTable)) sql::MustExec(ctx, db, Lease::CreateTable());
  Result<std::optional<Lease>> lease = Lease::Take(ctx, db, table_, expiry);
  if (!lease.ok()) logging::Abort(lease.status());
  if (!lease.value()) return false;
  lease_ = std::move(lease.value());
  return true;
}

Status Claim::StillOurs(const Deadline& ctx, db::Handle& db) {
  Result<bool> held = Hold(ctx);
  if (!held.ok()) logging::Abort(held.status());
  if (!held.value()) return BusyError();
  if (lease_) {
    Result<bool> ours = lease_->StillOurs(ctx, db);
    if (!ours.ok()) logging::Abort(ours.status());
    if (!ours.value()) return BusyError();
  }
  return Status();
}

Status Claim::BusyError() const {
  return Status::Busy("outra importação da " + brand_ +
                       " está em andamento neste banco; tente de novo quando ela terminar");
}

void Claim::Release(const Deadline& ctx, db::Handle& db) {
  lock_.Release(ctx);
  if (lease_) lease_->Release(ctx, db);
  lease_.reset();
  released_ = true;
}

void Claim::Close(const Deadline& ctx) {
  lock_.Release(ctx);
  // Destroying the lease stops its heartbeat but leaves its row, which the plan's release
  // statement deletes.
  lease_.reset();
  released_ = true;
}

void Claim::AddTo(undo::Plan& plan) const {
  if (released_) return;
  // The statement names the owner, so it cannot delete a lease that another run has since taken.
  if (lease_) plan.release.push_back(Lease::ReleaseStatement(table_, lease_->owner()));
  plan.lock_holder = lock_.holder();
  plan.lock_free = BrandLock::FreeStatement(table_);
}

}  // namespace dosacor::publish
