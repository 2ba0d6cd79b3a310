#ifndef DOSACOR_PKG_DB_ERROR_TEXT_H_
#define DOSACOR_PKG_DB_ERROR_TEXT_H_

#include "pkg/status/status.h"

struct st_mysql;

// How the client library's and the server's failures become a Status (see Handle).
namespace dosacor::db {

// Whether `number` is one of the client library's own error numbers, not one a server sent.
bool IsClientError(unsigned number);

// The last error of `mysql`: Status::Client with the library's number and text for the library's
// own, else Status::Server reading "Error <number> (<sqlstate>): <message>" ("Error <number>:
// <message>" without a state), with the system's error number its message names as os_error.
Status ErrorOf(st_mysql* mysql);

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_ERROR_TEXT_H_
