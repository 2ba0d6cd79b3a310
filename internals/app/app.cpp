#include "internals/app/app.h"

#include "internals/report/report.h"
#include "pkg/config/config.h"
#include "pkg/logging/logging.h"

namespace dosacor::app {

std::unique_ptr<db::Handle> Conn;

Result<std::unique_ptr<db::Handle>> connectDataBase() {
  config::DatabasePath path = config::GetDatabasePath();
  if (!path.warning.empty()) report::Current().Note(path.warning);
  db::Params params = path.mysql;
  params.local_infile = true;
  // One statement per text: should a value ever end its literal early, what follows cannot become
  // a statement of its own.
  params.multi_statements = false;
  // The server keeps every warning of a statement it can, so that the report names each line.
  params.max_error_count = db::kMostWarningsKept;
  return db::Handle::Open(path.driver, params);
}

void InitDatabase() {
  Result<std::unique_ptr<db::Handle>> handle = connectDataBase();
  if (!handle.ok()) logging::Abort(handle.status());
  Status ping = handle.value()->Ping();
  if (!ping.ok()) logging::Abort(ping);
  Conn = std::move(handle.value());
}

}  // namespace dosacor::app
