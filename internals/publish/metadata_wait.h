#ifndef DOSACOR_INTERNALS_PUBLISH_METADATA_WAIT_H_
#define DOSACOR_INTERNALS_PUBLISH_METADATA_WAIT_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internals/report/report.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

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
  // statements run through this object may keep trying. `ours`: server ids of this run's own
  // connections, never named as holders. `report` takes the note of who held the table.
  MetadataWait(report::Report& report, std::string table, std::chrono::seconds budget,
               std::vector<uint64_t> ours = {});

  // Runs `q` on `db` under `ctx`. Ok once it ran; the client's error, unchanged, for any failure
  // but a lock-wait timeout; BudgetError() once the budget is spent. The first time it has to
  // wait it notes once in the report which connections hold the table, as far as the server
  // tells. With `unbounded`, it keeps trying past the budget while `ctx` lasts: for what must
  // follow a swap that already happened.
  Status Run(const Deadline& ctx, db::Handle& db, std::string_view q, bool unbounded = false);

  // Whether a Run gave up because the budget was spent.
  bool ran_out() const { return ran_out_; }

  // "esperou <N> s pelas conexões que usam a tabela (-espera-troca <N>)": the middle of the
  // caller's message when the budget is spent.
  std::string BudgetError() const;

  // "SET STATEMENT lock_wait_timeout = <try> FOR <q>".
  static std::string WithShortWait(std::string_view q, std::chrono::seconds limit);

 private:
  void NoteHolders(const Deadline& ctx, db::Handle& db);

  report::Report& report_;
  std::string table_;
  std::chrono::seconds budget_;
  std::vector<uint64_t> ours_;
  std::chrono::steady_clock::time_point start_;
  bool holders_noted_ = false;
  bool ran_out_ = false;
};

// Whether `error` is the server's lock-wait timeout (error 1205).
bool IsLockWaitTimeout(const Status& error);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_PUBLISH_METADATA_WAIT_H_
