#include "internals/app/app.h"

#include "internals/report/report.h"
#include "pkg/config/config.h"
#include "pkg/logging/logging.h"

namespace dosacor::app {

Result<std::unique_ptr<db::Handle>> connectDataBase(report::Report& report,
                                                    const config::DatabasePath& path) {
  // A settings file the tool cannot use is the operator's to fix, not the server's fault.
  if (!path.error.ok()) return Status::Input(path.error.message());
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

Result<std::unique_ptr<db::Handle>> InitDatabase(report::Report& report,
                                                 const config::DatabasePath& path,
                                                 const std::string& settings) {
  Result<std::unique_ptr<db::Handle>> handle = connectDataBase(report, path);
  if (!handle.ok() && !handle.status().IsClient() && !handle.status().IsServer()) {
    return handle.status().IsInput() ? handle.status() : Status::Input(handle.status().message());
  }
  Status ping = handle.ok() ? handle.value()->Ping() : handle.status();
  if (!ping.ok()) {
    // One line the operator can act on; the client's own words stay in it, and its kind, which
    // tells the server's fault from the input's.
    const std::string text = "não foi possível conectar ao banco com as configurações de " +
                             settings + ": " + ping.message() +
                             "; confira DB_HOST, DB_PORT, DB_USER, DB_PASS e DB_NAME e se o "
                             "servidor está no ar";
    return ping.IsServer() ? Status::Server(ping.server_error(), text)
                           : Status::Client(ping.client_error(), text);
  }
  return std::move(handle.value());
}

}  // namespace dosacor::app
