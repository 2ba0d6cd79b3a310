#ifndef DOSACOR_INTERNALS_RUN_CONTEXT_H_
#define DOSACOR_INTERNALS_RUN_CONTEXT_H_

#include "internals/history/trail.h"
#include "internals/options/options.h"
#include "internals/report/events.h"
#include "internals/undo/plan.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/progress/progress.h"

namespace dosacor::run {

// What one run works with, built once by the driver and passed down: nothing of it is process-wide,
// and nothing below the driver changes the options. Everything it names outlives the run.
struct Context {
  const Deadline& ctx;                // the run's deadline
  db::Handle& db;                     // the run's connection
  const options::RunOptions& options;  // as the driver read them
  report::Events& report;             // what the run did, for its operator
  progress::Display* progress;        // the terminal's display; null when none is shown
  undo::Record* reloads;              // the undo plan, for a stop from another thread, if any
  history::Trail* trail = nullptr;    // the run's row in the history; null for none
};

}  // namespace dosacor::run

#endif  // DOSACOR_INTERNALS_RUN_CONTEXT_H_
