#ifndef DOSACOR_INTERNALS_PUBLISH_BRAND_LOCK_H_
#define DOSACOR_INTERNALS_PUBLISH_BRAND_LOCK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// The table of the brands' lock rows.
inline constexpr char kLockTable[] = "dosacor_trava";

// Keeps two runs for one brand table and database apart: the row of that table in
// dosacor_trava (created when missing, one row per brand table), locked FOR UPDATE by a
// transaction that stays open on a connection of the lock's own until Release. Only an account
// that may read that table can hold the row, so an account without rights in the database cannot
// block an import; and the server frees the row the moment the connection ends, a killed run's
// included. Taking it needs CREATE (the first time), INSERT and SELECT in the database.
//
// A row lock is seen by one server only: a Galera node also needs the Lease.
class BrandLock {
 public:
  // The lock table's creation statement.
  static std::string CreateTable();

  // `connection`: a handle of the lock's own on the run's database, opened when first needed.
  BrandLock(std::unique_ptr<db::Handle> connection, std::string table);

  // Takes the row without waiting: false when another connection holds it, having changed
  // nothing but adding the table or the row when missing; or the client's error. A connection
  // that held it before and is still there (the client gave it up, the server has not noticed
  // yet) is waited for, up to 10 seconds.
  Result<bool> Take(const Deadline& ctx);

  // Makes sure the row is still held, asking the server: the connection may have been lost (a
  // cut-off, the server restarted) or its transaction ended by the server (a Galera node rolls
  // back what stands in the way of a replicated change). Takes it again then, like Take.
  Result<bool> Hold(const Deadline& ctx);

  // Ends the transaction and closes the connection, best effort: the row is free once the server
  // has seen either.
  void Release(const Deadline& ctx);

  // The server's id of the connection that took the row last; empty before the first Take.
  const std::string& holder() const { return holder_; }

  // The server's id of the lock's connection now, 0 when there is none: a connection of the run's
  // own, with a transaction open in the run's database.
  uint64_t connection_id() const { return connection_ ? connection_->server_id() : 0; }

  // A statement that gives a row once nobody holds the row of `table`, for a stop that ends the
  // holder's connection from one of its own and waits for the server to free it.
  static std::string FreeStatement(const std::string& table);

 private:
  // The seconds Take may wait: 10 while our former connection is still there, else 0.
  std::string Patience(const Deadline& ctx);
  Result<bool> LockRow(const Deadline& ctx, const std::string& wait);

  std::unique_ptr<db::Handle> connection_;
  std::string table_;
  std::string holder_;
  bool held_ = false;
  bool missing_ = false;
  // The handle's connection_serial when the row was taken: on another connection it is not held.
  uint64_t held_on_ = 0;
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_BRAND_LOCK_H_
