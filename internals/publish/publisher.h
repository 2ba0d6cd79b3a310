#ifndef DOSACOR_INTERNALS_PUBLISH_PUBLISHER_H_
#define DOSACOR_INTERNALS_PUBLISH_PUBLISHER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "internals/report/events.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// Puts one catalogue of a brand table in place of another in a single RENAME, and carries the
// table's triggers over to the catalogue now in place. A failure of the client aborts.
class Publisher {
 public:
  // For `table`, whose previous catalogue is "<table>_anterior"; `report` takes the notes of the
  // waits and the triggers carried over and must outlive the publisher. The readers of the table
  // may keep a rename waiting `swap_wait` in all (see MetadataWait).
  Publisher(report::Events& report, std::string table, std::chrono::seconds swap_wait);

  // Ok when the account may carry the table's triggers over; else TableTriggers::CheckRights's
  // error, having changed nothing.
  Status CheckTriggers(const Deadline& ctx, db::Handle& db) const;

  // Runs "RENAME TABLE <renames>", which must move the table to <table>_anterior, waiting for the
  // table's readers but not for the connection `spared` (the lock's), then makes the table's
  // triggers again on the catalogue in its place. `renamed` is told once the rename is made,
  // with whether triggers are being carried over, and again with false once they all are. The
  // rights error of CheckTriggers when triggers appeared meanwhile; "<what> esperou <N> s pelas
  // conexões que usam a tabela (-espera-troca <N>); nada foi trocado e <kept>" when the readers
  // kept the table for longer than the swap wait.
  Status Exchange(const Deadline& ctx, db::Handle& db, const std::string& renames,
                  const std::string& what, const std::string& kept, uint64_t spared,
                  const std::function<void(bool moving_triggers)>& renamed);

  // Drops `table` once the swap is done: a failure is a note, since the new catalogue is live.
  void DropAfterSwap(const Deadline& ctx, db::Handle& db, const std::string& table);

 private:
  report::Events* report_;
  std::string table_, old_;
  std::chrono::seconds swap_wait_;
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_PUBLISHER_H_
