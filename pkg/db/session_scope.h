#ifndef DOSACOR_PKG_DB_SESSION_SCOPE_H_
#define DOSACOR_PKG_DB_SESSION_SCOPE_H_

#include <functional>
#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::db {

// A session variable and the value a few statements need, such as a shorter lock wait: the name
// is the tool's own text, the value a whole number.
using Setting = std::pair<std::string, std::string>;

// Runs `run` with `settings` in force on `db`'s connection, then puts back the values they had, so
// that the statements after it run as before. Both servers take this form alike (MariaDB's
// "SET STATEMENT … FOR" and MySQL's SET_VAR hint each work on one of them only, and not for every
// statement). The values are put back only on the connection they were set on: one that was lost
// meanwhile took its settings with it. Gives the first failure: of reading or setting the
// variables, of `run`, or of putting them back.
Status WithSession(const Deadline& ctx, Handle& db, const std::vector<Setting>& settings,
                   const std::function<Status()>& run);

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_SESSION_SCOPE_H_
