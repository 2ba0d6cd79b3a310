#ifndef DOSACOR_PKG_CONFIG_CONFIG_H_
#define DOSACOR_PKG_CONFIG_CONFIG_H_

#include <string>

#include "pkg/db/db.h"

namespace dosacor::config {

// Where the database is, as the environment says.
struct DatabasePath {
  std::string driver;  // DB_DRIVER as set
  // For "mysql": DB_USER, DB_PASS, DB_HOST, DB_PORT and DB_NAME, unchanged.
  db::Params mysql;
  // For "postgres": "host=… port=… user=… password=… dbname=…". Built, never used to connect.
  std::string postgres;
  // True when `driver` is one this module knows ("mysql" or "postgres", case counts).
  bool known = false;
};

// Loads ".env" from the working directory into the process environment (a variable that already
// holds a non-empty value keeps it), then reads DB_DRIVER, DB_USER, DB_PASS, DB_HOST, DB_PORT and
// DB_NAME. A failure to read or apply the file aborts the run with its error.
DatabasePath GetDatabasePath();

}  // namespace dosacor::config

#endif  // DOSACOR_PKG_CONFIG_CONFIG_H_
