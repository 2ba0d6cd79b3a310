#ifndef DOSACOR_CMD_RUN_END_H_
#define DOSACOR_CMD_RUN_END_H_

#include <string>

#include "internals/app/stop.h"
#include "internals/history/table.h"
#include "internals/history/trail.h"
#include "internals/report/report.h"
#include "pkg/logging/logging.h"
#include "pkg/status/status.h"

namespace dosacor::driver {

// How a run ended, as far as its exit status tells.
enum class Ending {
  kDone,         // the run did what it was asked, or only showed the help or the version
  kOptionError,  // the command line was refused
  kStopped,      // a fatal stop
  kAborted,      // an abort, after the clean-up
};

// The one place where the way a run ended becomes its exit status: 0 done, 1 a fatal stop, 2 an
// option error or an abort.
int ExitStatus(Ending ending);

// The one end of a run, whichever way it comes: success, a refusal or failure returned (a fatal
// stop), an abort, an exception nothing should throw, or a signal (through app::Stopper). Each
// concludes the run's history (or, before the run has one, only the report's ending) with the
// category of the failure's kind (history::Category), writes the report with `outputs` and logs
// the last line. The run's thread and a stop end the run once between them: whichever comes first
// owns the end (app::Stopper::OwnTheEnd), and the other never touches it.
class RunEnd {
 public:
  // `report` must outlive the end.
  RunEnd(report::Report& report, report::Outputs outputs)
      : report_(report), outputs_(std::move(outputs)) {}
  RunEnd(const RunEnd&) = delete;
  RunEnd& operator=(const RunEnd&) = delete;

  // The run's history, which must outlive the end; given before the stop that may use it exists.
  void Attach(history::Trail* trail) { trail_ = trail; }
  // The stop that may end the run instead of its thread, which must outlive the end; for the
  // run's thread alone.
  void SharedWith(app::Stopper* stopper) { stopper_ = stopper; }

  // The fatal stop: the failure's text as the last line, and the process ends at once with
  // `ending`'s status (1 unless told), with no clean-up and no destructors.
  [[noreturn]] void Fail(const Status& failure, Ending ending = Ending::kStopped);

  // An abort whose clean-up has run by unwinding: "panic: " with the error's text and its stack as
  // the last lines. Its Ending, for the exit status.
  Ending Abort(const logging::AbortError& abort);

  // A run that did what it was asked: `outcome` (concluded, or unchanged) and `message` logged.
  void Succeed(history::Outcome outcome, const std::string& message);

  // For the stop, which owns the end already: concludes the history as interrupted with
  // `exit_status` and writes the report. The stop logs its line and ends the process.
  void Interrupted(int exit_status, const std::string& message);

 private:
  // Returns once the run's thread owns the end; waits for a stop that owns it instead.
  void Own();
  void Conclude(history::Outcome outcome, int exit_status, const Status& failure,
                const std::string& message);

  report::Report& report_;
  const report::Outputs outputs_;
  history::Trail* trail_ = nullptr;
  app::Stopper* stopper_ = nullptr;
};

}  // namespace dosacor::driver

#endif  // DOSACOR_CMD_RUN_END_H_
