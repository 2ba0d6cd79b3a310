#ifndef DOSACOR_INTERNALS_UNDO_PLAN_H_
#define DOSACOR_INTERNALS_UNDO_PLAN_H_

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"

namespace dosacor::undo {

// What a run would leave behind if it ended now, and how to take it away: one value, made by the
// run's reload at each step that changes it, so that the normal end and a stop decide nothing of
// their own. Every rename of a run is a single statement, so nothing ever needs putting back:
// what is left is dropped or released.
struct Plan {
  // Tables of the run's own, dropped with "DROP TABLE IF EXISTS".
  std::vector<std::string> drop;
  // Statements that give back what the run claims besides its lock (a Galera lease).
  std::vector<std::string> release;
  // The server's id of the connection holding the brand's lock row, and a statement that gives a
  // row once nobody holds it; both empty when the lock is not held.
  std::string lock_holder, lock_free;
  // The new catalogue is live: an end now keeps it.
  bool swapped = false;
  // Swapped, and the table's triggers are being made again on it.
  bool moving_triggers = false;
};

// Drops the plan's tables and runs its releases on `db`, best effort; the lock is its owner's.
void DropAndRelease(const Deadline& ctx, db::Handle& db, const Plan& plan);

// For a stop, on `other`, a connection of its own to the run's database: DropAndRelease, then
// ends the lock's connection and waits, within `ctx`, until the server has freed the row.
void CarryOut(const Deadline& ctx, db::Handle& other, const Plan& plan);

// The plan of the run in progress as its thread last left it, for a stop from another thread: one
// per run, made by its driver. Safe to use from several threads.
class Record {
 public:
  // The run's plan from now on.
  void Set(Plan plan);
  // The run carried its plan out: nothing is left for a stop, which still learns whether the run
  // had swapped.
  void Done();

  // For a stop, once the run's handle refuses further statements (db::Handle::Interrupt): takes
  // the plan, which then is the stop's alone to carry out; nullopt when there is none left.
  // `swapped` receives whether the run had swapped its catalogue in.
  std::optional<Plan> Take(bool* swapped);

  // For a stop, before Take: while the run is putting the table's triggers back after its swap (on
  // a connection of its own, which the stop leaves running), waits until they are back or `ctx`
  // ends. The triggers are dropped from the replaced catalogue before they are made again on the
  // table, so a stop that did not wait would lose those not yet made again. Returns at once
  // otherwise.
  void AwaitTriggersBack(const Deadline& ctx) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Plan> active_;
  bool swapped_ = false;
};

}  // namespace dosacor::undo

#endif  // DOSACOR_INTERNALS_UNDO_PLAN_H_
