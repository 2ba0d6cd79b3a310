#ifndef DOSACOR_INTERNALS_PUBLISH_TRIGGERS_H_
#define DOSACOR_INTERNALS_PUBLISH_TRIGGERS_H_

#include <string>
#include <vector>

#include "internals/publish/metadata_wait.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// The triggers a store put on a brand table. A RENAME takes them along with the table, so a swap
// would leave them on the replaced catalogue: they are read before it and then moved back onto
// the table's name, each exactly as it was made (its own statement, definer, sql_mode and
// character set) and in the same order of firing.
class TableTriggers {
 public:
  // The triggers of `table` in the current database, in the order they fire for each event and
  // timing. The client's error.
  static Result<TableTriggers> Read(const Deadline& ctx, db::Handle& db, const std::string& table);

  bool empty() const { return triggers_.empty(); }
  // Their names, in their order of firing for each event and timing.
  std::vector<std::string> names() const;

  // Ok when the account on `db` can create every trigger again: it must be able to see their
  // statements (the TRIGGER right; without it the server shows only their names) and, for one
  // whose definer is another account, name that definer (SUPER or SET USER). Otherwise the error
  // that names the missing right and the triggers.
  Status CheckRights(const Deadline& ctx, db::Handle& db) const;

  // Once `table` has been renamed away, taking its triggers with it: drops each from where it is
  // now and creates it again on `table`, through `wait` (past its budget: the swap is done). Runs
  // on a connection of its own beside `run`, whose session takes each trigger's settings. The
  // client's error.
  Status MoveBack(const Deadline& ctx, db::Handle& run, MetadataWait& wait) const;

 private:
  struct Trigger {
    std::string name;
    std::string statement;  // as SHOW CREATE TRIGGER gives it, in `charset`
    std::string sql_mode, charset, collation;
  };
  explicit TableTriggers(std::string table) : table_(std::move(table)) {}

  std::string table_;
  std::vector<Trigger> triggers_;
  std::vector<std::string> hidden_;  // seen by name only: no TRIGGER right
  std::vector<std::string> other_definers_;
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_TRIGGERS_H_
