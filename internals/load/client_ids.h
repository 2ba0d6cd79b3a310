#ifndef DOSACOR_INTERNALS_LOAD_CLIENT_IDS_H_
#define DOSACOR_INTERNALS_LOAD_CLIENT_IDS_H_

#include <string>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::load {

// A formula's id is the MD5 digest, in lower-case hexadecimal, of its key as the server stores it.
// A server without MD5() (MySQL 9) is given a provisional id instead, from a digest it has, and
// the client puts the true one in its place.

// The statement expression that gives the id of `key` (an expression over a row's columns):
// MD5(key), or where the server lacks it the provisional LEFT(SHA2(key, 256), 32).
std::string IdOf(const db::Dialect& server, const std::string& key);

// On a server without MD5(), replaces every provisional id in `table` with the MD5 of its key,
// computed here from the key's stored bytes as `source` holds them (`key` the same expression
// over `source`'s columns that IdOf was given): each distinct key is read once as bytes, both
// digests taken of them, and the pairs loaded into a table of the run's own, `<table>_ids`, that
// one UPDATE joins. Does nothing on a server that has MD5(). Ids stay byte for byte what the
// server's MD5() gives, so a catalogue compares the same whichever server built it.
Status FinishIds(const Deadline& ctx, db::Handle& db, const std::string& table,
                 const std::string& source, const std::string& key);

// The table of the run's own that FinishIds makes for `table` on a server without MD5(), for the
// run to drop should it end before FinishIds does; empty on a server that has MD5().
std::string IdsTableOf(const db::Dialect& server, const std::string& table);

// FinishIds's work, whatever the server has.
Status ReplaceProvisionalIds(const Deadline& ctx, db::Handle& db, const std::string& table,
                             const std::string& source, const std::string& key);

// The MD5 and the provisional id of `bytes`, in lower-case hexadecimal (32 digits each).
std::string Md5Hex(const std::string& bytes);
std::string ProvisionalIdHex(const std::string& bytes);

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_CLIENT_IDS_H_
