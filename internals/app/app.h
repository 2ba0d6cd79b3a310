#ifndef DOSACOR_INTERNALS_APP_APP_H_
#define DOSACOR_INTERNALS_APP_APP_H_

#include <memory>

#include "internals/report/report.h"
#include "pkg/config/config.h"
#include "pkg/db/db.h"
#include "pkg/status/status.h"

namespace dosacor::app {

// Notes in the run's report a settings file that others may read, and opens a handle on the
// database `path` names (config::GetDatabasePath, read from the file `settings`) that serves local
// files and takes one statement per text. Connects nothing. The settings' error
// (config::DatabasePath::error), and a driver or setting the client refuses, as the input's.
Result<std::unique_ptr<db::Handle>> connectDataBase(report::Report& report,
                                                    const config::DatabasePath& path);

// Opens the handle and pings it with no deadline: the run's connection, which the driver owns and
// closes at the end of the run. connectDataBase's errors; a server that cannot be reached or
// refuses the log-in, "não foi possível conectar ao banco com as configurações de <settings>: <the
// client's words>; confira DB_HOST, DB_PORT, DB_USER, DB_PASS e DB_NAME e se o servidor está no
// ar", of the client's (or server's) kind.
Result<std::unique_ptr<db::Handle>> InitDatabase(report::Report& report,
                                                 const config::DatabasePath& path,
                                                 const std::string& settings);

}  // namespace dosacor::app

#endif  // DOSACOR_INTERNALS_APP_APP_H_
