#ifndef DOSACOR_INTERNALS_PUBLISH_METADATA_WAIT_H_
#define DOSACOR_INTERNALS_PUBLISH_METADATA_WAIT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/report/events.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// The time MetadataWait reads and the pauses it makes between tries.
class WaitClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~WaitClock() = default;
  virtual TimePoint Now() = 0;
  virtual void Sleep(Duration pause) = 0;

  // The steady clock, and pauses that really pass.
  static WaitClock& Real();
};

// Runs the statements that need a live table's metadata lock (a RENAME, a trigger's DROP or
// CREATE) without stalling the table's readers. A statement that waits for the lock makes every
// later query on the table queue behind it, so each try waits at most a short lock_wait_timeout;
// on a lock-wait timeout it is tried again after a growing pause, in which the queued readers get
// through. All the statements run through one object share its budget.
class MetadataWait {
 public:
  // Each try waits at most this long for the lock.
  static constexpr std::chrono::seconds kTry{2};

  // `table`: the live table whose readers may hold its lock; `budget`: how long, in all, the
  // statements run through this object may keep trying, from now on `clock`. `ours`: server ids
  // of this run's own connections, never named as holders. `report` takes the note of who held
  // the table. `report` and `clock` must outlive the object.
  MetadataWait(report::Events& report, std::string table, std::chrono::seconds budget,
               std::vector<uint64_t> ours = {}, WaitClock& clock = WaitClock::Real());

  // Runs `q` on `db` under `ctx`. Ok once it ran; the client's error, unchanged, for any failure
  // but a lock-wait timeout; BudgetError() once the budget is spent. The first time it has to
  // wait it notes once in the report which connections hold the table, as far as the server
  // tells. With `unbounded`, it keeps trying past the budget while `ctx` lasts: for what must
  // follow a swap that already happened.
  Status Run(const Deadline& ctx, db::Handle& db, std::string_view q, bool unbounded = false);

  // One try of a statement that waits at most `limit` for the lock.
  using Try = std::function<Status(std::chrono::seconds limit)>;

  // Run's tries and pauses around `attempt`, whatever it runs: each try may wait kTry, or what is
  // left of the budget when that is less (but at least a second; always kTry with `unbounded`).
  // After a try that ends in a lock-wait timeout it pauses 250 ms, then twice as long each time,
  // at most 4 s and never past `ctx`; it gives up with BudgetError() when the next pause would
  // reach the end of the budget, and with the timeout itself once `ctx` is done. `waiting` is
  // called at the first timeout of the object's life, before the pause.
  Status Retry(const Deadline& ctx, const Try& attempt, const std::function<void()>& waiting,
               bool unbounded = false);

  // Whether a Run gave up because the budget was spent.
  bool ran_out() const { return ran_out_; }

  // "esperou <N> s pelas conexões que usam a tabela (-espera-troca <N>)": the middle of the
  // caller's message when the budget is spent.
  std::string BudgetError() const;

 private:
  void NoteHolders(const Deadline& ctx, db::Handle& db);

  report::Events& report_;
  std::string table_;
  std::chrono::seconds budget_;
  std::vector<uint64_t> ours_;
  WaitClock* clock_;
  WaitClock::TimePoint start_;
  bool holders_noted_ = false;
  bool ran_out_ = false;
};

// Whether `error` is the server's lock-wait timeout (error 1205).
bool IsLockWaitTimeout(const Status& error);

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_METADATA_WAIT_H_
