#ifndef DOSACOR_PKG_SQL_MUST_EXEC_H_
#define DOSACOR_PKG_SQL_MUST_EXEC_H_

#include <string_view>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"

namespace dosacor::sql {

// Runs `q` on `db` under `ctx`, ignoring what it reports; a failure aborts the run with the
// client's error, text, kind and number as the handle gave them.
void MustExec(const Deadline& ctx, db::Handle& db, std::string_view q);

}  // namespace dosacor::sql

#endif  // DOSACOR_PKG_SQL_MUST_EXEC_H_
