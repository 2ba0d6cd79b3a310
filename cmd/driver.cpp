#include "cmd/driver.h"

#include <mariadb_version.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "cmd/command_line.h"
#include "cmd/run_end.h"
#include "cmd/wording.h"
#include "internals/app/app.h"
#include "internals/app/stop.h"
#include "internals/history/listing.h"
#include "internals/history/trail.h"
#include "internals/report/report.h"
#include "internals/run/run.h"
#include "pkg/config/config.h"
#include "pkg/deadline/deadline.h"
#include "pkg/logging/logging.h"
#include "pkg/progress/progress.h"

namespace dosacor::driver {
namespace {

// Runs `action` when the scope ends, also when an abort unwinds through it.
template <typename F>
class Cleanup {
 public:
  explicit Cleanup(F action) : action_(std::move(action)) {}
  ~Cleanup() { action_(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  F action_;
};

// A progress display on standard error while the run lasts, only when that is a terminal: logs and
// scripts see exactly the run's own lines.
class TerminalProgress {
 public:
  TerminalProgress() {
    if (!::isatty(STDERR_FILENO)) return;
    display_ = std::make_unique<progress::Display>(STDERR_FILENO);
    logging::SetBeforeWrite([display = display_.get()] { display->Clear(); });
  }
  ~TerminalProgress() {
    if (display_) logging::SetBeforeWrite(nullptr);
  }
  // Null when standard error is not a terminal.
  progress::Display* display() const { return display_.get(); }

 private:
  std::unique_ptr<progress::Display> display_;
};

// `failure` as the kind of a deadline when the run's time ran out meanwhile: whatever failed then
// failed for want of time.
Status InTime(const Deadline& ctx, const Status& failure) {
  if (failure.ok() || !ctx.Done() || failure.IsDeadline() || failure.IsStopped()) return failure;
  return Status::Deadline(failure.message());
}

// The database set up, or the run's end in one line with no stack: a settings file that cannot be
// used is the operator's to fix (exit 1, "entrada"); a server that cannot be reached or refuses
// the log-in ends with the status of the server's failures (2, "servidor").
std::unique_ptr<db::Handle> SetUpDatabase(report::Report& report, RunEnd& end,
                                          const config::DatabasePath& path,
                                          const std::string& settings) {
  Result<std::unique_ptr<db::Handle>> db = app::InitDatabase(report, path, settings);
  if (db.ok()) return std::move(db.value());
  switch (db.status().kind()) {
    case Status::Kind::kClient:
    case Status::Kind::kServer:
      end.Fail(db.status(), Ending::kAborted);
    default:
      end.Fail(db.status());
  }
}

// The listing itself; a failure is a fatal stop through `end`.
Ending ListHistory(const Command& command, report::Report& report, RunEnd& end) {
  std::string machine;
  if (!command.machine.empty()) {
    Result<std::unique_ptr<loader::Loader>> brand = loader::Get(command.machine);
    if (!brand.ok()) end.Fail(brand.status());
    machine = brand.value()->MachineID();
  }
  std::unique_ptr<db::Handle> db =
      SetUpDatabase(report, end, config::GetDatabasePath(command.settings), command.settings);
  const Deadline ctx = Deadline::After(std::chrono::minutes(1));
  Result<std::vector<history::Row>> runs =
      history::LastRuns(ctx, *db, machine, *command.history_shown);
  if (!runs.ok()) end.Fail(runs.status());
  Result<std::vector<history::Row>> live = history::LiveCatalogues(ctx, *db, machine);
  if (!live.ok()) end.Fail(live.status());
  db->Close();
  if (command.outputs.json.empty()) {
    std::cout << history::ListingText(runs.value(), live.value()) << std::flush;
    return Ending::kDone;
  }
  Status written = history::WriteListingJson(command.outputs.json, runs.value(), live.value());
  if (!written.ok()) end.Fail(written);
  return Ending::kDone;
}

// -historico: the last runs, of the -maquina given or of every brand, on standard output (or as
// JSON in the -relatorio file). Needs only SELECT; a failure is a fatal stop.
Ending ShowHistory(const Command& command, report::Report& report) {
  RunEnd end(report, {});
  try {
    return ListHistory(command, report, end);
  } catch (const logging::AbortError& abort) {
    // The database set-up's failures, as an import's end.
    return end.Abort(abort);
  }
}

// The run itself, on the database, once the command is known to be sound. Aborts through
// logging::Abort; a returned error is a fatal stop.
void Execute(const Command& command, const config::DatabasePath& settings, loader::Loader& brand,
             report::Report& report, app::Stopper& stopper, progress::Display* display,
             history::Trail& trail, RunEnd& end) {
  std::unique_ptr<db::Handle> conn = SetUpDatabase(report, end, settings, command.settings);
  options::RunOptions options = command.options;
  options.claim_expiry = ClaimExpiry(settings.Setting("DOSACOR_PRAZO_BLOQUEIO").c_str());
  // The stop may reach the handle until the process ends: it is never freed.
  db::Handle& db = *conn.release();
  stopper.Watch(&db);
  report.SetPlace(db.params().database, db.server());
  if (display) {
    db.SetProgress([display](const std::string& path, uint64_t sent, uint64_t total) {
      display->Streamed(path, sent, total);
    });
  }
  trail.Attach(db);
  Cleanup close_handle([&db] { db.Close(); });
  Deadline ctx = Deadline::After(kRunTimeout);
  Cleanup cancel_deadline([&ctx] { ctx.Cancel(); });
  run::Run run({ctx, db, options, report, display, &stopper.reloads(), &trail}, brand);
  Status done;
  try {
    done = command.action == Action::kRevert ? run.Revert() : run.Import(command.paths);
  } catch (const logging::AbortError& abort) {
    // Before the cancel: a deadline done here is one that ran out.
    Status failure = InTime(ctx, abort.status());
    if (failure.IsDeadline() && !abort.status().IsDeadline()) {
      throw logging::AbortError(failure, abort.stack());
    }
    throw;
  }
  done = InTime(ctx, done);
  if (!done.ok()) end.Fail(done);
  end.Succeed(trail.unchanged() ? history::Outcome::kUnchanged : history::Outcome::kConcluded,
              Completed(command, run.Reverted()));
}

// Everything after the command line: the brand, its inputs, then the run and how it ended.
Ending Perform(const Command& command) {
  if (command.version) {
    std::cerr << VersionLine() << std::flush;
    return Ending::kDone;
  }
  // Before any report could be written through what lies at an output's name.
  if (Status unsafe = report::RefuseUnsafe(command.outputs); !unsafe.ok()) {
    logging::Log(unsafe.message());
    return Ending::kStopped;
  }
  report::Report report;
  report.SetRun(command.machine, command.options.strict);
  report.SetOperation(OperationOf(command));
  if (command.history_shown) {
    return ShowHistory(command, report);
  }
  if (!command.outputs.rejects.empty()) report.KeepWarnedFiles();
  if (!command.outputs.changes.empty()) report.KeepChangeRows();
  if (!command.outputs.html.empty()) report.KeepRecentRuns();
  RunEnd end(report, command.outputs);
  if (command.machine.empty()) end.Fail(Status::Input("use --maquina"));
  Result<std::unique_ptr<loader::Loader>> brand = loader::Get(command.machine);
  if (!brand.ok()) end.Fail(brand.status());
  if (command.action == Action::kRevert) {
    if (!loader::Lookup(command.paths, "arquivo").empty() ||
        !loader::Lookup(command.paths, "pasta").empty()) {
      end.Fail(Status::Input("-reverter não lê arquivos: informe só a -maquina"));
    }
  } else {
    Status valid = brand.value()->ValidateInputs(command.paths);
    if (!valid.ok()) end.Fail(valid);
    // Refused before the stop could write a report over the very file named.
    Status clash = report::RefuseInputs(command.outputs, {loader::Lookup(command.paths, "arquivo")},
                                        {loader::Lookup(command.paths, "pasta")});
    if (!clash.ok()) {
      logging::Log(clash.message());
      return Ending::kStopped;
    }
  }
  // Read before the stop's thread exists, and passed on as a value from here.
  const config::DatabasePath settings = config::GetDatabasePath(command.settings);
  history::Trail trail(*brand.value(), command.paths, OperationOf(command), report);
  end.Attach(&trail);
  app::Stopper stopper(command.machine, report, command.outputs, StopWordsOf(command),
                       [&end](int exit_status, const std::string& message) {
                         end.Interrupted(exit_status, message);
                       });
  end.SharedWith(&stopper);
  TerminalProgress progress;
  try {
    Execute(command, settings, *brand.value(), report, stopper, progress.display(), trail, end);
  } catch (const logging::AbortError& abort) {
    return end.Abort(abort);
  } catch (const std::exception& unexpected) {
    // Nothing should throw but the abort; should something, its clean-up has run by unwinding all
    // the same (the work table dropped), and the run ends like an abort, with its report.
    return end.Abort(logging::AbortError(
        Status::Error(std::string("erro inesperado: ") + unexpected.what()), ""));
  }
  return Ending::kDone;
}

}  // namespace

std::chrono::seconds ClaimExpiry(const char* set) {
  if (set == nullptr) return options::kDefaultClaimExpiry;
  std::string_view text(set);
  long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1) {
    return options::kDefaultClaimExpiry;
  }
  return std::chrono::seconds(seconds);
}

std::string VersionLine() {
  // The client headers' version, not the loaded library's: asking the library would be the one
  // thing -versao does that could fail.
  return "dosacor " DOSACOR_VERSION " (MariaDB Connector/C " MARIADB_PACKAGE_VERSION ")\n";
}

int Run(int argc, char** argv) {
  // The process will hold the database password: no core file, and no other process of the same
  // user reading its memory through /proc or a debugger.
  ::prctl(PR_SET_DUMPABLE, 0);
  Command command;
  Ending ending = Ending::kDone;
  if (!ReadCommandLine(argc, argv, &command, &ending)) return ExitStatus(ending);
  return ExitStatus(Perform(command));
}

}  // namespace dosacor::driver
