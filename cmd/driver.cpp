#include "cmd/driver.h"

#include <mariadb_version.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <tuple>
#include <vector>

#include "internals/app/app.h"
#include "internals/app/stop.h"
#include "internals/load/disk_full.h"
#include "internals/report/report.h"
#include "internals/run/run.h"
#include "pkg/deadline/deadline.h"
#include "pkg/flags/flags.h"
#include "pkg/logging/logging.h"
#include "pkg/progress/progress.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::driver {
namespace {

constexpr auto kRunTimeout = std::chrono::hours(3);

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

// A whole number from `low` to `high`, or `unset` for an empty text.
std::optional<unsigned> ParseWhole(const std::string& text, unsigned unset, unsigned low,
                                   unsigned high) {
  if (text.empty()) return unset;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// What the command line asks of the run besides its options: import (or validate, as the options
// say), or put the previous catalogue back.
enum class Action { kImport, kRevert };

// A run as the command line asked for it.
struct Command {
  Action action = Action::kImport;
  bool version = false;
  std::string machine;  // as typed
  loader::Paths paths;
  loader::RunOptions options;
  report::Outputs outputs;
};

// How a run ended, as far as its exit status tells.
enum class Ending {
  kDone,         // the run did what it was asked, or only showed the help or the version
  kOptionError,  // the command line was refused
  kStopped,      // a fatal stop
  kAborted,      // an abort, after the clean-up
};

// The one place where the way a run ended becomes its exit status.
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
  return 2;
}

// A run that failed for want of space on the server says so in a line of its own: the server's
// own words seldom tell.
void NoteIfDiskFull(report::Report& report, const Status& failure) {
  if (loader::IsDiskFull(failure)) report.Note(loader::kDiskFullNote);
}

// The fatal stop of the run: its report, the error's text as a log line, and the process ends at
// once, with no clean-up and no destructors.
[[noreturn]] void Stop(report::Report& report, const report::Outputs& outputs,
                       const Status& failure) {
  NoteIfDiskFull(report, failure);
  report::Finish(report, outputs, failure.message());
  logging::Log(failure.message());
  std::_Exit(ExitStatus(Ending::kStopped));
}

// The line that ends a run that succeeded.
std::string Completed(const Command& command) {
  if (command.action == Action::kRevert)
    return "Fórmulas anteriores da máquina " + command.machine + " restauradas";
  if (command.options.validate) {
    return "Validação da máquina " + command.machine + " concluída; nada foi trocado";
  }
  return "Importação da máquina " + command.machine + " concluída";
}

// The options that cannot go together, as the option error's text; empty when none.
std::string Conflict(const loader::RunOptions& options, bool reverter) {
  if (options.removal_limit && !options.compare) {
    return "-limite-remocao precisa da comparação: não use com -sem-comparacao";
  }
  if (reverter && options.validate) return "-validar não vale com -reverter";
  return "";
}

// Reads the command line into `command`: true when the run goes on; else false with how it ends
// here in `ending` (a help request, an option error, each already written out).
bool ReadCommandLine(int argc, char** argv, Command* command, Ending* ending) {
  std::string inputs, arquivo, pasta, conexoes, espera, limite;
  bool estrito, reverter, descartar, validar, sem_comparacao;
  flags::FlagSet options(argc > 0 ? argv[0] : "dosacor", std::cerr);
  options.String("maquina", "iquine|coral", &command->machine);
  options.String("inputs", "extra inputs k=v,...", &inputs);
  options.String("arquivo", "arquivo da iquine", &arquivo);
  options.String("pasta", "pasta dos arquivos da coral", &pasta);
  options.Bool("versao", "mostra a versão e sai", &command->version);
  options.Bool("estrito", "para sem trocar as fórmulas diante de qualquer aviso ou constatação",
               &estrito);
  options.String("relatorio", "arquivo JSON do relatório da importação", &command->outputs.json);
  options.String("rejeitadas", "arquivo CSV das linhas sobre as quais o servidor deu aviso",
                 &command->outputs.rejects);
  options.String("conexoes", "conexões que carregam um arquivo grande em paralelo (1 a 16)",
                 &conexoes);
  options.String("espera-troca",
                 "segundos que a troca pode esperar, ao todo, pelos leitores da tabela (padrão 60)",
                 &espera);
  options.Bool("reverter", "põe de volta as fórmulas anteriores da máquina", &reverter);
  options.Bool("descartar-anterior", "apaga as fórmulas anteriores logo depois da troca",
               &descartar);
  options.Bool("validar", "faz tudo o que a importação faz até a troca, sem trocar nada", &validar);
  options.String("limite-remocao",
                 "para sem trocar se a carga remover mais que esta porcentagem das fórmulas ou "
                 "das cores (0 a 100; padrão 100, e 50 com -estrito)",
                 &limite);
  options.Bool("sem-comparacao", "não compara a carga com as fórmulas atuais", &sem_comparacao);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (options.Parse(args)) {
    case flags::FlagSet::Outcome::kHelp:
      *ending = Ending::kDone;
      return false;
    case flags::FlagSet::Outcome::kError:
      *ending = Ending::kOptionError;
      return false;
    case flags::FlagSet::Outcome::kOk:
      break;
  }
  std::optional<unsigned> connections = ParseWhole(conexoes, 0, 1, 16);
  std::optional<unsigned> wait = ParseWhole(espera, 60, 0, 86400);
  std::optional<unsigned> removal = ParseWhole(limite, 100, 0, 100);
  for (auto [value, text, name] :
       {std::tuple{connections, conexoes, "conexoes"}, std::tuple{wait, espera, "espera-troca"},
        std::tuple{removal, limite, "limite-remocao"}}) {
    if (value) continue;
    std::cerr << "invalid value " << unicode::Quote(text) << " for flag -" << name
              << ": parse error\n";
    options.PrintUsage();
    *ending = Ending::kOptionError;
    return false;
  }
  loader::RunOptions& run = command->options;
  run.strict = estrito;
  run.connections = *connections;
  run.swap_wait = std::chrono::seconds(*wait);
  run.keep_previous = !descartar;
  run.validate = validar;
  run.compare = !sem_comparacao;
  if (!limite.empty()) run.removal_limit = *removal;
  if (std::string conflict = Conflict(run, reverter); !conflict.empty()) {
    std::cerr << conflict << "\n";
    options.PrintUsage();
    *ending = Ending::kOptionError;
    return false;
  }
  command->action = reverter ? Action::kRevert : Action::kImport;
  command->paths = BuildPaths(inputs, arquivo, pasta);
  return true;
}

// The run itself, on the database, once the command is known to be sound. Aborts through
// logging::Abort; a returned error is a fatal stop.
void Execute(const Command& command, loader::Loader& brand, report::Report& report,
             app::Stopper& stopper, progress::Display* display) {
  std::unique_ptr<db::Handle> conn = app::InitDatabase(report);
  // Read only now: the database set-up may have brought it from .env.
  loader::RunOptions options = command.options;
  options.claim_expiry = ClaimExpiry(std::getenv("DOSACOR_PRAZO_BLOQUEIO"));
  // The stop may reach the handle until the process ends: it is never freed.
  db::Handle& db = *conn.release();
  stopper.Watch(&db);
  report.SetPlace(db.params().database, db.server());
  if (display) {
    db.SetProgress([display](const std::string& path, uint64_t sent, uint64_t total) {
      display->Streamed(path, sent, total);
    });
  }
  Cleanup close_handle([&db] { db.Close(); });
  Deadline ctx = Deadline::After(kRunTimeout);
  Cleanup cancel_deadline([&ctx] { ctx.Cancel(); });
  run::Run run({ctx, db, options, report, display, &stopper.reloads()}, brand);
  Status done = command.action == Action::kRevert ? run.Revert() : run.Import(command.paths);
  app::AwaitStopIfAny();
  if (!done.ok()) Stop(report, command.outputs, done);
  report::Finish(report, command.outputs, "");
  logging::Log(Completed(command));
}

// Everything after the command line: the brand, its inputs, then the run and how it ended.
Ending Perform(const Command& command) {
  if (command.version) {
    std::cerr << VersionLine() << std::flush;
    return Ending::kDone;
  }
  report::Report report;
  report.SetRun(command.machine, command.options.strict);
  if (command.action == Action::kRevert) report.SetOperation("reversao");
  if (command.options.validate) report.SetOperation("validacao");
  if (!command.outputs.rejects.empty()) report.KeepWarnedFiles();
  auto stop = [&](const Status& failure) { Stop(report, command.outputs, failure); };
  if (command.machine.empty()) stop(Status::Error("use --maquina"));
  Result<std::unique_ptr<loader::Loader>> brand = loader::Get(command.machine);
  if (!brand.ok()) stop(brand.status());
  if (command.action == Action::kRevert) {
    if (!loader::Lookup(command.paths, "arquivo").empty() ||
        !loader::Lookup(command.paths, "pasta").empty()) {
      stop(Status::Error("-reverter não lê arquivos: informe só a -maquina"));
    }
  } else {
    Status valid = brand.value()->ValidateInputs(command.paths);
    if (!valid.ok()) stop(valid);
    // Refused before the stop could write a report over the very file named.
    Status clash = report::RefuseInputs(command.outputs, {loader::Lookup(command.paths, "arquivo")},
                                        {loader::Lookup(command.paths, "pasta")});
    if (!clash.ok()) {
      logging::Log(clash.message());
      return Ending::kStopped;
    }
  }
  app::Stopper stopper(command.machine, report, command.outputs);
  TerminalProgress progress;
  try {
    Execute(command, *brand.value(), report, stopper, progress.display());
  } catch (const logging::AbortError& abort) {
    app::AwaitStopIfAny();
    NoteIfDiskFull(report, abort.status());
    report::Finish(report, command.outputs, abort.message());
    logging::ReportAbort(abort);
    return Ending::kAborted;
  } catch (const std::exception& unexpected) {
    // Nothing should throw but the abort; should something, its clean-up has run by unwinding all
    // the same (the work table dropped), and the run ends like an abort, with its report.
    app::AwaitStopIfAny();
    const logging::AbortError abort(Status::Error(std::string("erro inesperado: ") + unexpected.what()),
                                    "");
    report::Finish(report, command.outputs, abort.message());
    logging::ReportAbort(abort);
    return Ending::kAborted;
  }
  return Ending::kDone;
}

}  // namespace

std::chrono::seconds ClaimExpiry(const char* set) {
  if (set == nullptr) return loader::kDefaultClaimExpiry;
  std::string_view text(set);
  long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1) {
    return loader::kDefaultClaimExpiry;
  }
  return std::chrono::seconds(seconds);
}

std::string VersionLine() {
  // The client headers' version, not the loaded library's: asking the library would be the one
  // thing -versao does that could fail.
  return "dosacor " DOSACOR_VERSION " (MariaDB Connector/C " MARIADB_PACKAGE_VERSION ")\n";
}

loader::Paths BuildPaths(const std::string& inputs, const std::string& arquivo,
                         const std::string& pasta) {
  loader::Paths paths;
  if (!inputs.empty()) {
    size_t start = 0;
    while (start <= inputs.size()) {
      size_t comma = inputs.find(',', start);
      if (comma == std::string::npos) comma = inputs.size();
      std::string_view piece(inputs.data() + start, comma - start);
      size_t eq = piece.find('=');
      if (eq != std::string_view::npos) {
        paths[std::string(unicode::TrimSpace(piece.substr(0, eq)))] =
            std::string(unicode::TrimSpace(piece.substr(eq + 1)));
      }
      start = comma + 1;
    }
  }
  if (!arquivo.empty()) paths["arquivo"] = arquivo;
  if (!pasta.empty()) paths["pasta"] = pasta;
  return paths;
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
