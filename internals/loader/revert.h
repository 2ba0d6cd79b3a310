#ifndef DOSACOR_INTERNALS_LOADER_REVERT_H_
#define DOSACOR_INTERNALS_LOADER_REVERT_H_

#include "internals/loader/loader.h"
#include "internals/loader/options.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// Puts `brand`'s previous catalogue back in place of the current one, which becomes the previous
// one, under the same lock and claim as an import and with the same waiting rules as its swap;
// reports both tables' rows. Gives the busy error when another run holds the brand, and
// SafeReload::Revert's errors; a failure of the client aborts.
Status Revert(const Deadline& ctx, db::Handle& db, const Loader& brand, const RunOptions& options);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_REVERT_H_
