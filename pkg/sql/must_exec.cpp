#include "pkg/sql/must_exec.h"

#include "pkg/logging/logging.h"

namespace dosacor::sql {

void MustExec(const Deadline& ctx, db::Handle& db, std::string_view q) {
  Status status = db.Exec(ctx, q);
  if (!status.ok()) logging::Abort(status);
}

}  // namespace dosacor::sql
