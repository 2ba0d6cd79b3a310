#ifndef DOSACOR_INTERNALS_PUBLISH_LEASE_H_
#define DOSACOR_INTERNALS_PUBLISH_LEASE_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// A claim on a brand table that every node of a Galera cluster sees, where a named lock is seen by
// one node only: a row of the table dosacor_bloqueio (primary key: the table's name), inserted
// and committed on its own, so that a concurrent insert through another node loses on the
// duplicate key or at certification. While the run lasts a heartbeat on a connection of its own
// renews it; a claim not renewed for the expiry (RunOptions::claim_expiry) belongs to a run that
// died, and the next run takes it over, as it does a claim renewed more than
// the expiry in the future. A renewal that finds no row (the claim deleted, or taken over) stops
// the heartbeat, and the claim is no longer this run's.
class Lease {
 public:
  // The lock table's creation statement.
  static std::string CreateTable();

  // Takes the claim on `table` through `db`, to last `expiry` (at least a second) unless renewed;
  // the heartbeat renews it every quarter of that. nullopt when another run holds a live one; the
  // client's error otherwise.
  static Result<std::optional<Lease>> Take(const Deadline& ctx, db::Handle& db,
                                           const std::string& table, std::chrono::seconds expiry);

  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) noexcept;
  // Stops the heartbeat; the claim stays until Release (or its expiry).
  ~Lease();

  // Whether the claim is still this run's: false once a renewal found it gone, or when the server
  // no longer holds it (deleted, or taken over after a stall); the client's error.
  Result<bool> StillOurs(const Deadline& ctx, db::Handle& db) const;

  // Gives the claim back, best effort.
  void Release(const Deadline& ctx, db::Handle& db);

  // The statement that gives back the claim of `owner` on `table`, for a stop that has only a
  // connection of its own.
  static std::string ReleaseStatement(const std::string& table, const std::string& owner);

  const std::string& owner() const { return owner_; }

 private:
  struct Heartbeat;
  Lease(std::string table, std::string owner, std::unique_ptr<Heartbeat> heartbeat);

  std::string table_, owner_;
  std::unique_ptr<Heartbeat> heartbeat_;
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_LEASE_H_
