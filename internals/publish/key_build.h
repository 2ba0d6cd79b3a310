#ifndef DOSACOR_INTERNALS_PUBLISH_KEY_BUILD_H_
#define DOSACOR_INTERNALS_PUBLISH_KEY_BUILD_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"

namespace dosacor::publish {

// Set once, from any thread, when a key build is over (or there was none); wakes whoever waits.
class BuildOver {
 public:
  void Set();
  bool IsSet() const;
  // Waits until it is set or `until` passes; whether it is set.
  bool WaitUntil(std::chrono::steady_clock::time_point until) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable set_cv_;
  bool set_ = false;
};

// For work that reads a table beside the key build of that table on another connection. The server
// starts a key build only once no statement reads the table, so a reading that began first would
// hold the whole build back until it ended; once the build is under way, readings go on beside it.
//
// Returns when the statement of the connection whose server id is `builder` is building keys (or
// committing them), as soon as `done` is set, or when `ctx` runs out. Asks on `watcher`, a
// connection of the same account, which sees its own connections without any right, first at
// once and then after pauses that grow up to a fifth of a second; a failure to ask returns at once.
void AwaitKeyBuild(const Deadline& ctx, db::Handle& watcher, uint64_t builder,
                   const BuildOver& done);

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_KEY_BUILD_H_
