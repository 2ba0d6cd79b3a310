#ifndef DOSACOR_PKG_DB_SESSION_MODE_H_
#define DOSACOR_PKG_DB_SESSION_MODE_H_

#include <string>

#include "pkg/db/db.h"

namespace dosacor::db {

// The server's sql_mode with every mode removed that changes how string literals are read:
// NO_BACKSLASH_ESCAPES, ANSI_QUOTES and the combination modes that turn ANSI_QUOTES on again.
// Modes are the server's comma-separated words; anything else in `mode` is dropped too.
std::string PlainLiteralMode(const std::string& mode);

// Sets the session of `handle`'s new connection to PlainLiteralMode of its own sql_mode, so that
// a double-quoted, backslash-escaped file path means exactly that path on any server
// configuration. Does nothing when the mode is already plain.
Status KeepLiteralsPlain(Handle& handle);

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_SESSION_MODE_H_
