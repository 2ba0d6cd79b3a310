#ifndef DOSACOR_INTERNALS_LOAD_IN_ORDER_H_
#define DOSACOR_INTERNALS_LOAD_IN_ORDER_H_

#include <cstddef>
#include <functional>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::load {

// Loads `files` files into a table on `connections` connections (`db` and workers of it) side by
// side, and leaves the table as loading them one after another would: every file the first
// failing one follows is kept, that file and every later one are not.
//
// `load`(i, on) loads file i on connection `on` and gives the load's result; it runs on a loading
// thread, so it must not report. `settle`(i, loaded) then runs for each file in the files' order,
// one at a time, with that result: it reports the file and gives whether the run goes on. A file
// whose load succeeded is kept; the first file whose `settle` fails, with its error, ends the
// loading, and no later file is kept.
//
// With more than one connection every file is its own transaction, committed only after every
// file before it, and the loading of the next files overlaps the waiting. With one connection the
// files are loaded and settled in turn, each statement committed by itself.
//
// Returns the first error: a failing `settle`, or a failing COMMIT, unchanged.
Status LoadInOrder(const Deadline& ctx, db::Handle& db, unsigned connections, size_t files,
                   const std::function<Status(size_t i, db::Handle& on)>& load,
                   const std::function<Status(size_t i, const Status& loaded)>& settle);

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_IN_ORDER_H_
