/*
 * Carries out the rename that swaps catalogues and brings the triggers along. Exchange reads the
 * triggers, checks the rights, renames under a MetadataWait, tells its caller through `renamed`,
 * and makes the triggers again. The errors it returns come from before the rename takes effect; a
 * later failure to move triggers aborts.
 */
#include "internals/publish/publisher.h"

#include <utility>

#include "internals/publish/metadata_wait.h"
#include "internals/publish/triggers.h"
#include "pkg/logging/logging.h"

namespace dosacor::publish {

// old_ is built from the member table_, as the parameter has been moved from, so table_ must stay
// declared before old_.
Publisher::Publisher(report::Events& report, std::string table, std::chrono::seconds swap_wait)
    : report_(&report),
      table_(std::move(table)),
      old_(table_ + "_anterior"),
      swap_wait_(swap_wait) {}

Status Publisher::CheckTriggers(const Deadline& ctx, db::Handle& db) const {
  Result<TableTriggers> triggers = TableTriggers::Read(ctx, db, table_);
  if (!triggers.ok()) logging::Abort(triggers.status());
  return triggers.value().CheckRights(ctx, db);
}

Status Publisher::Exchange(const Deadline& ctx, db::Handle& db, const std::string& renames,
                           const std::string& what, const std::string& kept, uint64_t spared,
                           const std::function<void(bool moving_triggers)>& renamed) {
  // Read before the rename, which takes the triggers away with the old table; afterwards they
  // would be found under old_.
  Result<TableTriggers> triggers = TableTriggers::Read(ctx, db, table_);
  if (!triggers.ok()) logging::Abort(triggers.status());
  Status rights = triggers.value().CheckRights(ctx, db);
  if (!rights.ok()) return rights;
  MetadataWait wait(*report_, table_, swap_wait_, {spared});
  Status done = wait.Run(ctx, db, "RENAME TABLE " + renames);
  // Tested before `done`, so that running out of time is returned as Busy instead of aborting.
  if (wait.ran_out()) {
    return Status::Busy(what + " " + wait.BudgetError() + "; nada foi trocado e " + kept);
  }
  if (!done.ok()) logging::Abort(done);
  const bool moving = !triggers.value().empty();
  // Told before MoveBack, so a run that ends midway already counts as swapped.
  renamed(moving);
  Status moved = triggers.value().MoveBack(ctx, db, wait);
  // Triggers not made again stay on the previous catalogue, which must then outlive the run.
  if (moving && moved.ok()) renamed(false);
  if (!moved.ok()) {
    logging::Abort(Status::Wrap(
        "os gatilhos de " + table_ + " ficaram em " + old_ + " e não foram recriados na tabela: ",
        moved));
  }
  if (moving) report_->TriggersKept(table_, triggers.value().names());
  return Status();
}

void Publisher::DropAfterSwap(const Deadline& ctx, db::Handle& db, const std::string& table) {
  Status dropped = db.Exec(ctx, "DROP TABLE " + table);
  if (dropped.ok()) return;
  report_->Note("as fórmulas novas de " + table_ + " estão em uso, mas a tabela " + table +
                " não pôde ser apagada (" + dropped.message() + "); apague-a quando puder");
}

}  // namespace dosacor::publish
