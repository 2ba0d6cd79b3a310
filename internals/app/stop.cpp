#include "internals/app/stop.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "internals/report/report.h"
#include "internals/undo/plan.h"
#include "pkg/logging/logging.h"
#include "pkg/signals/signals.h"

namespace dosacor::app {
namespace {

constexpr auto kStatementGrace = std::chrono::seconds(10);
constexpr auto kServerTimeout = std::chrono::seconds(5);

// Kills the statement of `run` until it ends or the grace time is over; a statement that starts
// while the handle is being interrupted may escape the first kill.
bool KillRunningStatement(db::Handle& run, db::Handle& other) {
  const auto until = std::chrono::steady_clock::now() + kStatementGrace;
  do {
    if (uint64_t id = run.server_id(); id != 0) {
      (void)other.Exec(Deadline::After(kServerTimeout), "KILL QUERY " + std::to_string(id));
    }
    if (run.WaitIdle(std::chrono::seconds(1))) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace

Stopper::Stopper(std::string machine, const report::Report& report, report::Outputs outputs,
                 StopWords words,
                 std::function<void(int exit_status, const std::string& message)> end)
    : machine_(std::move(machine)),
      words_(std::move(words)),
      report_(report),
      outputs_(std::move(outputs)),
      end_(std::move(end)),
      watch_([this](int signal) { Stop(signal); }) {}

void Stopper::Watch(db::Handle* handle) { watched_.store(handle); }

// Runs on a thread of its own while the run's thread may still be inside a statement.
void Stopper::Stop(int signal) {
  if (ending_.exchange(true)) return;
  bool swapped = false;
  if (db::Handle* run = watched_.load()) {
    run->Interrupt();
    std::unique_ptr<db::Handle> other = run->Sibling(kServerTimeout);
    (void)KillRunningStatement(*run, *other);
    // The run's connection serves nothing more, but a transaction it left open (a file loaded
    // beside others, waiting for its turn) keeps locks on the tables the undoing drops: ending the
    // connection ends that transaction.
    if (uint64_t id = run->server_id(); id != 0) {
      (void)other->Exec(Deadline::After(kServerTimeout), "KILL CONNECTION " + std::to_string(id));
    }
    reloads_.AwaitTriggersBack(Deadline::After(kStatementGrace));
    std::optional<undo::Plan> plan = reloads_.Take(&swapped);
    if (plan) undo::CarryOut(Deadline::After(kServerTimeout), *other, *plan);
  }
  const std::string message =
      words_.run + " da máquina " + machine_ + " interrompida por " + signals::Name(signal) +
      (swapped ? " depois da troca; " + words_.swapped : "; " + words_.kept);
  if (end_) {
    end_(signals::ExitStatus(signal), message);
  } else {
    report::Finish(report_, outputs_, message);
  }
  logging::Log(message);
  std::_Exit(signals::ExitStatus(signal));
}

void Stopper::OwnTheEnd() {
  // Once the run's thread owns the end it keeps it: a later call from it returns as well.
  if (ending_.exchange(true) && !owned_by_run_) signals::WaitForStop();
  owned_by_run_ = true;
}

}  // namespace dosacor::app
