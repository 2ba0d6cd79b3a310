#include "pkg/config/config.h"

#include <cstdlib>

#include "pkg/dotenv/dotenv.h"
#include "pkg/logging/logging.h"

namespace dosacor::config {
namespace {

// An unset variable reads like an empty one.
std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

DatabasePath GetDatabasePath() {
  Status loaded = dotenv::Load(".env");
  if (!loaded.ok()) logging::Abort(loaded.message());

  DatabasePath path;
  path.driver = Getenv("DB_DRIVER");
  if (path.driver == "mysql") {
    path.mysql.user = Getenv("DB_USER");
    path.mysql.password = Getenv("DB_PASS");
    path.mysql.host = Getenv("DB_HOST");
    path.mysql.port = Getenv("DB_PORT");
    path.mysql.database = Getenv("DB_NAME");
    path.known = true;
  } else if (path.driver == "postgres") {
    std::string host = Getenv("DB_HOST");
    std::string port = Getenv("DB_PORT");
    std::string user = Getenv("DB_USER");
    std::string password = Getenv("DB_PASS");
    std::string dbname = Getenv("DB_NAME");
    path.postgres = "host=" + host + " port=" + port + " user=" + user + " password=" + password +
                    " dbname=" + dbname;
    path.known = true;
  }
  return path;
}

}  // namespace dosacor::config
