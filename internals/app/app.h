#ifndef DOSACOR_INTERNALS_APP_APP_H_
#define DOSACOR_INTERNALS_APP_APP_H_

#include <memory>

#include "internals/report/report.h"
#include "pkg/db/db.h"
#include "pkg/status/status.h"

namespace dosacor::app {

// Reads the database settings from `settings` (see config::GetDatabasePath, which aborts on a bad
// file), notes in the run's report a settings file that others may read, and opens a handle that
// serves local files and takes one statement per text. Connects nothing.
Result<std::unique_ptr<db::Handle>> connectDataBase(report::Report& report,
                                                    const std::string& settings = ".env");

// Opens the handle and pings it with no deadline: the run's connection, which the driver owns and
// closes at the end of the run. The settings' error (config::DatabasePath::error) as it is; a
// server that cannot be reached or refuses the log-in, "não foi possível conectar ao banco com as
// configurações de <settings>: <the client's words>; confira DB_HOST, DB_PORT, DB_USER, DB_PASS e
// DB_NAME e se o servidor está no ar", of the client's (or server's) kind.
Result<std::unique_ptr<db::Handle>> InitDatabase(report::Report& report,
                                                 const std::string& settings = ".env");

}  // namespace dosacor::app

#endif  // DOSACOR_INTERNALS_APP_APP_H_
