#ifndef DOSACOR_INTERNALS_PUBLISH_KEY_BUILD_H_
#define DOSACOR_INTERNALS_PUBLISH_KEY_BUILD_H_

#include <atomic>
#include <cstdint>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"

namespace dosacor::loader {

// For work that reads a table beside the key build of that table on another connection. The server
// starts a key build only once no statement reads the table, so a reading that began first would
// hold the whole build back until it ended; once the build is under way, readings go on beside it.
//
// Returns when the statement of the connection whose server id is `builder` is building keys (or
// committing them), when `done` is set (the build is over, or there was none), or when `ctx` runs
// out. Asks on `watcher`, a connection of the same account, which sees its own connections without
// any right; a failure to ask returns at once.
void AwaitKeyBuild(const Deadline& ctx, db::Handle& watcher, uint64_t builder,
                   const std::atomic<bool>& done);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_PUBLISH_KEY_BUILD_H_
