#ifndef DOSACOR_INTERNALS_LOAD_WORK_QUEUE_H_
#define DOSACOR_INTERNALS_LOAD_WORK_QUEUE_H_

#include <cstddef>
#include <functional>

#include "pkg/db/db.h"

namespace dosacor::load {

// Runs job(i, on) for every i below `count`, on `connections` connections (`db` and workers of
// it) side by side: each connection takes the next i until none is left, so that the jobs start
// in order. Once a job returns false no further job starts. Returns when every job started has
// ended.
void WorkQueue(db::Handle& db, unsigned connections, size_t count,
               const std::function<bool(size_t i, db::Handle& on)>& job);

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_WORK_QUEUE_H_
