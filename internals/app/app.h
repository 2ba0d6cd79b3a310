#ifndef DOSACOR_INTERNALS_APP_APP_H_
#define DOSACOR_INTERNALS_APP_APP_H_

#include <memory>

#include "pkg/db/db.h"
#include "pkg/status/status.h"

namespace dosacor::app {

// The run's database handle: empty until InitDatabase succeeds, then set once. The process owns
// it; the driver closes it at the end of the run.
extern std::unique_ptr<db::Handle> Conn;

// Reads the database settings (see config::GetDatabasePath, which aborts on a bad .env), notes in
// the run's report a .env that others may read, and opens a handle that serves local files and
// takes one statement per text. Connects nothing.
Result<std::unique_ptr<db::Handle>> connectDataBase();

// Opens the handle, pings it with no deadline and leaves it in Conn. Any failure aborts the run.
void InitDatabase();

}  // namespace dosacor::app

#endif  // DOSACOR_INTERNALS_APP_APP_H_
