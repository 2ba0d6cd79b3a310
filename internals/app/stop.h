#ifndef DOSACOR_INTERNALS_APP_STOP_H_
#define DOSACOR_INTERNALS_APP_STOP_H_

#include <atomic>
#include <functional>
#include <string>

#include "internals/report/report.h"
#include "internals/undo/plan.h"
#include "pkg/db/db.h"
#include "pkg/signals/signals.h"

namespace dosacor::app {

// How a stop's line names the run and what it leaves behind.
struct StopWords {
  std::string run = "Importação";  // the run, followed by " da máquina <machine>"
  std::string kept = "as fórmulas anteriores foram mantidas";  // when nothing was swapped
  std::string swapped = "as fórmulas novas já estão em uso";   // when the swap was made
};

// Ends the run cleanly on SIGINT, SIGTERM and SIGHUP instead of letting them kill the process: the
// run's handle (once Watch has been given it) refuses further statements, its running statement
// is killed on the server (KILL QUERY over a second connection) and given up to 10 seconds to
// end, then its connection is ended (with any transaction it left open), a swap already made is
// given up to 10 seconds more to put the table's triggers back, the plan of the reload in
// progress (as `reloads()` holds it) is carried out (work table dropped, lock given back), the
// report is written, and one log line says that the run (`words`) of the machine was interrupted by
// that signal: "<run> da máquina <machine> interrompida por <signal>; <kept>", or "… depois da
// troca; <swapped>". The process then exits with 128 + the signal's number. Nothing is swapped in
// once the signal has arrived. A second signal ends the process at once.
//
// The run ends once, by whichever of its thread and a stop comes first: a stop that finds the run
// already ending (OwnTheEnd) leaves it alone, and a run whose end a stop owns waits for it.
class Stopper {
 public:
  // Takes the signals over: make one per process, on the main thread, before any other thread
  // starts. `report` and the handle it watches must outlive it; `report` is written with
  // `outputs` at a stop. Its destruction waits for a stop's thread that found the run ending.
  // `end`, when given, is told the exit status and the log line once the run is undone, and ends
  // the run in their terms: it completes the run's history and writes the report itself. Without
  // it, the stop writes the report.
  Stopper(std::string machine, const report::Report& report, report::Outputs outputs,
          StopWords words = {},
          std::function<void(int exit_status, const std::string& message)> end = nullptr);
  Stopper(const Stopper&) = delete;
  Stopper& operator=(const Stopper&) = delete;

  // Lets a stop reach the run's handle.
  void Watch(db::Handle* handle);
  // Where the run's reload keeps its undo plan for the stop.
  undo::Record& reloads() { return reloads_; }

  // For the run's thread wherever it would end the run (completion, a returned error, an abort):
  // returns at once when the run owns its end, from then on for good; when a signal's stop owns
  // it, waits for the stop, which ends the process.
  void OwnTheEnd();

 private:
  void Stop(int signal);

  const std::string machine_;
  const StopWords words_;
  const report::Report& report_;
  const report::Outputs outputs_;
  const std::function<void(int, const std::string&)> end_;
  std::atomic<db::Handle*> watched_{nullptr};
  undo::Record reloads_;
  std::atomic<bool> ending_{false};  // the run's end is owned, by its thread or a stop
  bool owned_by_run_ = false;        // the run's thread's alone
  // Last: it goes first, and with it the stop's thread, while what that thread uses is still here.
  signals::Watch watch_;
};

}  // namespace dosacor::app

#endif  // DOSACOR_INTERNALS_APP_STOP_H_
