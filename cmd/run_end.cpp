/*
 * Brings a run to its end in one fixed order: own the end, record the outcome and exit status,
 * write the report, log the last line. The failing paths also put a disk-full note in the report
 * before it is written. An interruption skips the owning and the logging, which belong to the stop
 * that calls it.
 */
#include "cmd/run_end.h"

#include <cstdlib>

#include "internals/load/disk_full.h"

namespace dosacor::driver {
namespace {

// A run that failed for want of space on the server says so in a line of its own: the server's
// own words seldom tell.
void NoteIfDiskFull(report::Report& report, const Status& failure) {
  if (load::IsDiskFull(failure)) report.Note(load::kDiskFullNote);
}

}  // namespace

int ExitStatus(Ending ending) {
  switch (ending) {
    case Ending::kDone:
      return 0;
    case Ending::kStopped:
      return 1;
    case Ending::kOptionError:
    case Ending::kAborted:
      return 2;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it exits like an
  // abort.
  return 2;
}

void RunEnd::Own() {
  // With no stopper attached nothing competes for the end, so this returns at once.
  if (stopper_) stopper_->OwnTheEnd();
}

void RunEnd::Conclude(history::Outcome outcome, int exit_status, const Status& failure,
                      const std::string& message) {
  // An ok status, as on success, gives an empty category.
  const std::string category(failure.ok() ? "" : history::Category(failure));
  if (trail_ == nullptr) {
    report_.SetEnding({std::string(history::Word(outcome)), exit_status, category});
    return;
  }
  trail_->Complete(outcome, exit_status, category, message);
}

void RunEnd::Fail(const Status& failure, Ending ending) {
  Own();
  NoteIfDiskFull(report_, failure);
  Conclude(history::OutcomeOf(history::Category(failure)), ExitStatus(ending), failure,
           failure.message());
  report::Finish(report_, outputs_, failure.message());
  logging::Log(failure.message());
  // Runs no atexit handlers and need not flush stdio buffers, so anything to be kept must be
  // written before this.
  std::_Exit(ExitStatus(ending));
}

Ending RunEnd::Abort(const logging::AbortError& abort) {
  Own();
  NoteIfDiskFull(report_, abort.status());
  Conclude(history::OutcomeOf(history::Category(abort.status())), ExitStatus(Ending::kAborted),
           abort.status(), abort.message());
  report::Finish(report_, outputs_, abort.message());
  logging::ReportAbort(abort);
  return Ending::kAborted;
}

void RunEnd::Succeed(history::Outcome outcome, const std::string& message) {
  Own();
  Conclude(outcome, ExitStatus(Ending::kDone), Status(), message);
  report::Finish(report_, outputs_, "");
  logging::Log(message);
}

void RunEnd::Interrupted(int exit_status, const std::string& message) {
  // The message is wrapped in a status so that Conclude can derive a category from it.
  Conclude(history::Outcome::kInterrupted, exit_status, Status::Stopped(message), message);
  report::Finish(report_, outputs_, message);
}

}  // namespace dosacor::driver
