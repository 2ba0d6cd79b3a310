#ifndef DOSACOR_PKG_DB_LOGIN_H_
#define DOSACOR_PKG_DB_LOGIN_H_

#include "pkg/db/db.h"
#include "pkg/status/status.h"

struct st_mysql;

// How a connection is encrypted and which log-in methods it may use (see Tls): the policy the
// handle applies to every connection, kept apart from what the connection then runs.
namespace dosacor::db {

// What is checked of the parameters before any connection: a kVerify `tls_ca` that cannot be
// opened ("open <path>: <reason>"), a `server_public_key` that holds no RSA public key in PEM, or
// one set with kPrefer or kRequire, are refused.
Status CheckLogInParams(const Params& params);

// Sets the library's TLS and log-in options of `mysql`, before it connects, as `params` ask.
void SetLogInOptions(st_mysql* mysql, const Params& params);

// Refuses a connection made with kRequire or kVerify that is not encrypted, with the library's
// text "TLS/SSL error: SSL is required, but the server does not support it"; ok otherwise.
Status CheckEncrypted(st_mysql* mysql, const Params& params);

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_LOGIN_H_
