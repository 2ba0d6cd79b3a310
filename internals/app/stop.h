#ifndef DOSACOR_INTERNALS_APP_STOP_H_
#define DOSACOR_INTERNALS_APP_STOP_H_

#include <string>

#include "pkg/db/db.h"

namespace dosacor::app {

// From now on SIGINT, SIGTERM and SIGHUP end the run cleanly instead of killing the process: the
// run's handle (once Watch has been given it) refuses further statements, its running statement
// is killed on the server (KILL QUERY over a second connection) and given up to 10 seconds to
// end, then its connection is ended (with any transaction it left open), a swap already made is
// given up to 10 seconds more to put the table's triggers back, the reload in progress is undone
// (work table dropped, lock given back), and one log line says that the import of `machine` was
// interrupted by that signal and whether the previous formulas were kept. The process then exits
// with 128 + the signal's number. Nothing is swapped in once the signal has arrived. A second
// signal ends the process at once.
// Call once, on the main thread, before any other thread starts.
void StopOnSignals(std::string machine);

// Lets a stop reach the run's handle. The handle must outlive the process's end.
void Watch(db::Handle* handle);

// For the run's thread wherever it would end the run (completion, a returned error, an abort):
// returns at once when no signal arrived; otherwise waits for the stop, which ends the process.
void AwaitStopIfAny();

}  // namespace dosacor::app

#endif  // DOSACOR_INTERNALS_APP_STOP_H_
