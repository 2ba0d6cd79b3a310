#include "internals/app/app.h"

#include "internals/report/report.h"
#include "pkg/config/config.h"
#include "pkg/logging/logging.h"

namespace dosacor::app {

Result<std::unique_ptr<db::Handle>> connectDataBase(report::Report& report,
                                                    const std::string& settings) {
  config::DatabasePath path = config::GetDatabasePath(settings);
  if (!path.warning.empty()) report.Note(path.warning);
  db::Params params = path.mysql;
  params.local_infile = true;
  // One statement per text: should a value ever end its literal early, what follows cannot become
  // a statement of its own.
  params.multi_statements = false;
  // The server keeps every warning of a statement it can, so that the report names each line.
  params.max_error_count = db::kMostWarningsKept;
  return db::Handle::Open(path.driver, params);
}

std::unique_ptr<db::Handle> InitDatabase(report::Report& report, const std::string& settings) {
  Result<std::unique_ptr<db::Handle>> handle = connectDataBase(report, settings);
  if (!handle.ok()) logging::Abort(handle.status());
  Status ping = handle.value()->Ping();
  if (!ping.ok()) logging::Abort(ping);
  return std::move(handle.value());
}

}  // namespace dosacor::app
