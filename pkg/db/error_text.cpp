/*
 * Sorts the last error of a connection into the library's own or the server's by its number, and
 * builds the matching Status.
 */
#include "pkg/db/error_text.h"

#include <errmsg.h>
#include <mysql.h>

#include <cstring>
#include <string>

#include "pkg/db/server_text.h"

namespace dosacor::db {

// The library has two separate number ranges, both inclusive.
bool IsClientError(unsigned number) {
  return (number >= CR_MIN_ERROR && number <= CR_MAX_ERROR) ||
         (number >= CER_MIN_ERROR && number <= CER_MAX_ERROR);
}

Status ErrorOf(MYSQL* mysql) {
  unsigned number = mysql_errno(mysql);
  std::string message = mysql_error(mysql);
  if (IsClientError(number)) return Status::Client(number, message);
  const char* state = mysql_sqlstate(mysql);
  std::string text = "Error " + std::to_string(number);
  // "00000" is the SQLSTATE for success, so it is left out of an error's text like an empty one.
  if (state != nullptr && *state != '\0' && std::strcmp(state, "00000") != 0) {
    text += " (" + std::string(state) + ")";
  }
  return Status::Server(number, text + ": " + message, OsErrorNamed(message));
}

}  // namespace dosacor::db
