#ifndef DOSACOR_PKG_DB_SESSION_MODE_H_
#define DOSACOR_PKG_DB_SESSION_MODE_H_

#include <string>
#include <string_view>

#include "pkg/db/db.h"

namespace dosacor::db {

// The server's sql_mode with every mode removed that changes how string literals are read:
// NO_BACKSLASH_ESCAPES, ANSI_QUOTES and the combination modes that turn ANSI_QUOTES on again.
// Modes are the server's comma-separated words; anything else in `mode` is dropped too.
std::string PlainLiteralMode(const std::string& mode);

// Whether the server's character set `charset` reads every byte below 0x80 as that ASCII
// character wherever it stands: utf8mb4, utf8mb3 (also called utf8), latin1 or ascii. In others,
// such as gbk, big5 or sjis, a backslash or quote can be the second byte of a character, and an
// escaped literal can end early.
bool AsciiSafeCharset(std::string_view charset);

// Makes the session of `handle`'s new connection, as the server left it after any init_connect,
// read a double-quoted, backslash-escaped file path as exactly that path: sets its sql_mode to
// PlainLiteralMode of its own, and its character set to utf8mb4 (SET NAMES) unless
// character_set_client is AsciiSafeCharset already. Does nothing to a session that is both. A
// session whose character set cannot be made safe gives
//   character_set_client is "<name>" even after SET NAMES utf8mb4: file names cannot be sent
//   safely in it
Status KeepLiteralsPlain(Handle& handle);

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_SESSION_MODE_H_
