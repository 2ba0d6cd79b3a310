#ifndef DOSACOR_INTERNALS_COMPARE_KEPT_FINGERPRINT_H_
#define DOSACOR_INTERNALS_COMPARE_KEPT_FINGERPRINT_H_

#include <string>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::compare {

// What the history keeps of a published table, to tell later that the live table is still that
// one, untouched: the SHA-256 (64 lower-case hexadecimal digits) of "CHECKSUM TABLE " and the
// server's CHECKSUM TABLE of it. The server sums a checksum of every row, all its columns
// included, in the engine itself, at a third of the cost of any statement that reads the rows: a
// row changed, added or removed changes it, in whatever order the rows lie, and renaming the table,
// its keys and its comment leave it as it is. The sum depends on the table's columns and on the
// server's way of summing, so it is only ever compared with the same table's own, read by the same
// server: another server's, or a table's of another shape, only fails to match, and the delivery
// is then imported instead of skipped.
Result<std::string> ReadKeptFingerprint(const Deadline& ctx, db::Handle& db,
                                        const std::string& table);

}  // namespace dosacor::compare

#endif  // DOSACOR_INTERNALS_COMPARE_KEPT_FINGERPRINT_H_
