#include "cmd/driver.h"

#include <mariadb_version.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <vector>

#include "internals/app/app.h"
#include "internals/app/stop.h"
#include "internals/history/listing.h"
#include "internals/history/trail.h"
#include "internals/load/disk_full.h"
#include "internals/report/report.h"
#include "internals/run/run.h"
#include "pkg/config/arguments_file.h"
#include "pkg/deadline/deadline.h"
#include "pkg/flags/flags.h"
#include "pkg/logging/logging.h"
#include "pkg/plural/plural.h"
#include "pkg/progress/progress.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::driver {
namespace {

constexpr auto kRunTimeout = std::chrono::hours(3);
constexpr unsigned kHistoryShown = 20;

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

// Why `text` is no whole number from `low` to `high`, as the option error ends: a number outside
// them names the range the option takes.
std::string WholeError(const std::string& text, unsigned low, unsigned high) {
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool number = end == text.data() + text.size() &&
                      (ec == std::errc() || ec == std::errc::result_out_of_range);
  if (!number) return "parse error";
  return "fora do intervalo, de " + std::to_string(low) + " a " + std::to_string(high);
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
  options::RunOptions options;
  report::Outputs outputs;
  std::string settings = ".env";          // -config
  std::optional<unsigned> history_shown;  // -historico: how many runs to list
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
  if (load::IsDiskFull(failure)) report.Note(load::kDiskFullNote);
}

// Tells the run's history (or, before it has one, the report) how the run ended.
void Conclude(report::Report& report, history::Trail* trail, history::Outcome outcome,
              int exit_status, const std::string& category, const std::string& message) {
  if (trail == nullptr) {
    report.SetEnding({std::string(history::Word(outcome)), exit_status, category});
    return;
  }
  if (!category.empty()) trail->Classify(category);
  trail->Complete(outcome, exit_status, message);
}

// A failure's category as the run classified it, else as the step before the run would.
std::string CategoryOf(history::Trail* trail, const Status& failure) {
  std::string category = trail ? trail->category() : "";
  return category.empty() ? std::string(history::Category(history::Step::kBefore, failure))
                          : category;
}

// The fatal stop of the run: its history and report, the error's text as a log line, and the
// process ends at once, with no clean-up and no destructors. `ending` gives the exit status.
[[noreturn]] void Stop(report::Report& report, const report::Outputs& outputs,
                       const Status& failure, history::Trail* trail = nullptr,
                       Ending ending = Ending::kStopped) {
  NoteIfDiskFull(report, failure);
  const std::string category = CategoryOf(trail, failure);
  Conclude(report, trail, history::OutcomeOf(category), ExitStatus(ending), category,
           failure.message());
  report::Finish(report, outputs, failure.message());
  logging::Log(failure.message());
  std::_Exit(ExitStatus(ending));
}

// The database set up, or the run's end in one line with no stack: a settings file that cannot be
// used is the operator's to fix (exit 1, "entrada"); a server that cannot be reached or refuses
// the log-in ends with the status of the server's failures (2, "servidor").
std::unique_ptr<db::Handle> SetUpDatabase(report::Report& report, const report::Outputs& outputs,
                                          const std::string& settings,
                                          history::Trail* trail = nullptr) {
  Result<std::unique_ptr<db::Handle>> db = app::InitDatabase(report, settings);
  if (db.ok()) return std::move(db.value());
  const bool server = db.status().IsClient() || db.status().IsServer();
  Stop(report, outputs, db.status(), trail, server ? Ending::kAborted : Ending::kStopped);
}

// What the run does, in the words of the report and the history.
std::string OperationOf(const Command& command) {
  if (command.action == Action::kRevert) {
    return command.options.validate ? "validacao_reversao" : "reversao";
  }
  return command.options.validate ? "validacao" : "importacao";
}

// After -historico, how many runs to list: the next argument when it is a whole number (parsing
// then goes on after it), else 20. False with `ending` set for a count out of range or options
// after it that fail.
std::optional<unsigned> HistoryCount(flags::FlagSet& options, Ending* ending) {
  std::vector<std::string> rest = options.Remaining();
  if (rest.empty() || rest.front().empty() || rest.front().front() < '0' ||
      rest.front().front() > '9') {
    return kHistoryShown;
  }
  std::optional<unsigned> shown = ParseWhole(rest.front(), kHistoryShown, 1, 100000);
  if (!shown) {
    std::cerr << "invalid value " << unicode::Quote(rest.front())
              << " for flag -historico: parse error\n";
    options.PrintUsage();
    *ending = Ending::kOptionError;
    return std::nullopt;
  }
  rest.erase(rest.begin());
  switch (options.Parse(rest)) {
    case flags::FlagSet::Outcome::kHelp:
      *ending = Ending::kDone;
      return std::nullopt;
    case flags::FlagSet::Outcome::kError:
      *ending = Ending::kOptionError;
      return std::nullopt;
    case flags::FlagSet::Outcome::kOk:
      break;
  }
  return shown;
}

// -historico: the last runs, of the -maquina given or of every brand, on standard output (or as
// JSON in the -relatorio file). Needs only SELECT; a failure is a fatal stop.
Ending ShowHistory(const Command& command, report::Report& report) {
  std::string machine;
  if (!command.machine.empty()) {
    Result<std::unique_ptr<loader::Loader>> brand = loader::Get(command.machine);
    if (!brand.ok()) Stop(report, {}, brand.status());
    machine = brand.value()->MachineID();
  }
  std::unique_ptr<db::Handle> db = SetUpDatabase(report, {}, command.settings);
  const Deadline ctx = Deadline::After(std::chrono::minutes(1));
  Result<std::vector<history::Row>> runs =
      history::LastRuns(ctx, *db, machine, *command.history_shown);
  if (!runs.ok()) Stop(report, {}, runs.status());
  Result<std::vector<history::Row>> live = history::LiveCatalogues(ctx, *db, machine);
  if (!live.ok()) Stop(report, {}, live.status());
  db->Close();
  if (command.outputs.json.empty()) {
    std::cout << history::ListingText(runs.value(), live.value()) << std::flush;
    return Ending::kDone;
  }
  Status written = history::WriteListingJson(command.outputs.json, runs.value(), live.value());
  if (!written.ok()) Stop(report, {}, written);
  return Ending::kDone;
}

// The line that ends a run that succeeded; `reverted`, the rows a revert found
// (run::Run::Reverted). After a revert the live catalogue is not always the older one (a second
// revert brings the newer back): the line says which one it is by what the last swap did, and the
// rows tell them apart.
std::string Completed(const Command& command, const publish::RowCounts& reverted) {
  if (command.action == Action::kRevert && command.options.validate) {
    return "Validação da reversão da máquina " + command.machine + " concluída; nada foi trocado";
  }
  if (command.action == Action::kRevert) {
    return "Reversão da máquina " + command.machine +
           " concluída: voltou a valer o catálogo que a última troca tinha substituído (" +
           report::Thousands(reverted.work) + " " +
           std::string(plural::Word(reverted.work, "linha", "linhas")) +
           "); o que valia até agora (" + report::Thousands(reverted.table) + " " +
           std::string(plural::Word(reverted.table, "linha", "linhas")) + ") ficou como anterior";
  }
  if (command.options.validate) {
    return "Validação da máquina " + command.machine + " concluída; nada foi trocado";
  }
  return "Importação da máquina " + command.machine + " concluída";
}

// How a stop names the run and what it left: a validation swaps nothing, and a revert's swap puts
// the previous catalogue in use.
app::StopWords StopWordsOf(const Command& command) {
  const bool revert = command.action == Action::kRevert;
  if (command.options.validate) {
    return {revert ? "Validação da reversão" : "Validação", "nada foi trocado", ""};
  }
  if (revert) {
    return {"Reversão", "as fórmulas atuais foram mantidas",
            "as fórmulas restauradas já estão em uso"};
  }
  return {};
}

// The options that cannot go together, as the option error's text; empty when none.
std::string Conflict(const options::RunOptions& options) {
  if (options.removal_limit && !options.compare) {
    return "-limite-remocao precisa da comparação: não use com -sem-comparacao";
  }
  return "";
}

// Whether parsing the options left the run to go on; else how it ends, in `ending`.
bool Parsed(flags::FlagSet::Outcome outcome, Ending* ending) {
  switch (outcome) {
    case flags::FlagSet::Outcome::kHelp:
      *ending = Ending::kDone;
      return false;
    case flags::FlagSet::Outcome::kError:
      *ending = Ending::kOptionError;
      return false;
    case flags::FlagSet::Outcome::kOk:
      break;
  }
  return true;
}

// Reads the command line into `command`: true when the run goes on; else false with how it ends
// here in `ending` (a help request, an option error, each already written out).
bool ReadCommandLine(int argc, char** argv, Command* command, Ending* ending) {
  std::string inputs, arquivo, pasta, conexoes, espera, limite, config, estavel;
  bool estrito, reverter, descartar, validar, sem_comparacao, permitir_vazia, permitir_ausentes,
      forcar, historico;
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
  options.String("mudancas",
                 "arquivo CSV de cada fórmula nova, removida ou alterada, com os corantes antes e "
                 "depois",
                 &command->outputs.changes);
  options.String("relatorio-html", "arquivo HTML com o relatório da execução para ler e imprimir",
                 &command->outputs.html);
  options.String("conexoes", "conexões que carregam um arquivo grande em paralelo (1 a 16)",
                 &conexoes);
  options.String("espera-troca",
                 "segundos que a troca pode esperar, ao todo, pelos leitores da tabela (padrão 60)",
                 &espera);
  options.String("entrega-estavel",
                 "espera a entrega ficar este tempo sem mudar antes de lê-la (ex.: 2m, 90s; "
                 "padrão 0)",
                 &estavel);
  options.Bool("reverter", "põe de volta as fórmulas anteriores da máquina", &reverter);
  options.Bool("descartar-anterior", "apaga as fórmulas anteriores logo depois da troca",
               &descartar);
  options.Bool("validar", "faz tudo o que a importação faz até a troca, sem trocar nada", &validar);
  options.String("limite-remocao",
                 "para sem trocar se a carga remover mais que esta porcentagem das fórmulas ou "
                 "das cores (0 a 100; padrão 50; 100 publica qualquer remoção)",
                 &limite);
  options.Bool("sem-comparacao", "não compara a carga com as fórmulas atuais", &sem_comparacao);
  options.Bool("permitir-vazia",
               "deixa uma carga (ou reversão) sem nenhuma fórmula substituir uma tabela com linhas",
               &permitir_vazia);
  options.Bool("permitir-ausentes",
               "deixa publicar uma entrega em que falta um produto que o catálogo em uso tem",
               &permitir_ausentes);
  options.Bool("forcar", "importa mesmo a entrega que o histórico mostra já estar em uso", &forcar);
  options.Bool("historico",
               "mostra as últimas execuções (20, ou N em -historico N) e o catálogo em uso",
               &historico);
  options.String("config", "arquivo de configuração do banco (padrão ./.env)", &config);
  std::string argumentos;
  options.String(
      "argumentos",
      "arquivo com mais opções em DOSACOR_ARGS=..., lidas depois das da linha de comando",
      &argumentos);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!Parsed(options.Parse(args), ending)) return false;
  if (historico) {
    std::optional<unsigned> shown = HistoryCount(options, ending);
    if (!shown) return false;
    command->history_shown = shown;
  }
  if (!argumentos.empty()) {
    // Read as the unit's settings are: what it holds must not be able to do more than options.
    Result<std::vector<std::string>> more = config::ReadArgumentsFile(argumentos);
    if (!more.ok()) {
      std::cerr << more.status().message() << "\n";
      *ending = Ending::kOptionError;
      return false;
    }
    if (!Parsed(options.Parse(more.value()), ending)) return false;
  }
  if (!config.empty()) command->settings = config;
  std::optional<unsigned> connections = ParseWhole(conexoes, 0, 1, 16);
  std::optional<unsigned> wait = ParseWhole(espera, 60, 0, 86400);
  std::optional<unsigned> removal = ParseWhole(limite, 100, 0, 100);
  for (auto [value, text, name, low, high] :
       {std::tuple{connections, conexoes, "conexoes", 1u, 16u},
        std::tuple{wait, espera, "espera-troca", 0u, 86400u},
        std::tuple{removal, limite, "limite-remocao", 0u, 100u}}) {
    if (value) continue;
    std::cerr << "invalid value " << unicode::Quote(text) << " for flag -" << name << ": "
              << WholeError(text, low, high) << "\n";
    options.PrintUsage();
    *ending = Ending::kOptionError;
    return false;
  }
  std::optional<std::chrono::seconds> steady = ParseDuration(estavel);
  if (!steady) {
    std::cerr << "invalid value " << unicode::Quote(estavel)
              << " for flag -entrega-estavel: parse error\n";
    options.PrintUsage();
    *ending = Ending::kOptionError;
    return false;
  }
  options::RunOptions& run = command->options;
  run.steady_for = *steady;
  run.strict = estrito;
  run.connections = *connections;
  run.swap_wait = std::chrono::seconds(*wait);
  run.keep_previous = !descartar;
  run.validate = validar;
  run.compare = !sem_comparacao;
  run.allow_empty = permitir_vazia;
  run.allow_missing = permitir_ausentes;
  run.force = forcar;
  if (!limite.empty()) run.removal_limit = *removal;
  std::string conflict = Conflict(run);
  if (conflict.empty()) conflict = report::RefuseShared(command->outputs).message();
  if (!conflict.empty()) {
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
             app::Stopper& stopper, progress::Display* display, history::Trail& trail) {
  std::unique_ptr<db::Handle> conn =
      SetUpDatabase(report, command.outputs, command.settings, &trail);
  // Read only now: the database set-up may have brought it from .env.
  options::RunOptions options = command.options;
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
  trail.Attach(db);
  Cleanup close_handle([&db] { db.Close(); });
  Deadline ctx = Deadline::After(kRunTimeout);
  Cleanup cancel_deadline([&ctx] { ctx.Cancel(); });
  // Before the cancel: a deadline done here is one that ran out.
  Cleanup out_of_time([&ctx, &trail] {
    if (ctx.Done()) trail.Classify("parado");
  });
  run::Run run({ctx, db, options, report, display, &stopper.reloads(), &trail}, brand);
  Status done = command.action == Action::kRevert ? run.Revert() : run.Import(command.paths);
  app::AwaitStopIfAny();
  if (!done.ok()) {
    if (ctx.Done()) trail.Classify("parado");
    Stop(report, command.outputs, done, &trail);
  }
  const std::string completed = Completed(command, run.Reverted());
  Conclude(report, &trail,
           trail.unchanged() ? history::Outcome::kUnchanged : history::Outcome::kConcluded,
           ExitStatus(Ending::kDone), "", completed);
  report::Finish(report, command.outputs, "");
  logging::Log(completed);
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
    try {
      return ShowHistory(command, report);
    } catch (const logging::AbortError& abort) {
      // The database set-up's failures, as an import's end.
      logging::ReportAbort(abort);
      return Ending::kAborted;
    }
  }
  if (!command.outputs.rejects.empty()) report.KeepWarnedFiles();
  if (!command.outputs.changes.empty()) report.KeepChangeRows();
  if (!command.outputs.html.empty()) report.KeepRecentRuns();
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
  history::Trail trail(*brand.value(), command.paths, OperationOf(command), report);
  app::Stopper stopper(command.machine, report, command.outputs, StopWordsOf(command),
                       [&](int exit_status, const std::string& message) {
                         Conclude(report, &trail, history::Outcome::kInterrupted, exit_status,
                                  "parado", message);
                       });
  TerminalProgress progress;
  try {
    Execute(command, *brand.value(), report, stopper, progress.display(), trail);
  } catch (const logging::AbortError& abort) {
    app::AwaitStopIfAny();
    NoteIfDiskFull(report, abort.status());
    const std::string category = trail.category().empty() ? "servidor" : trail.category();
    Conclude(report, &trail, history::OutcomeOf(category), ExitStatus(Ending::kAborted), category,
             abort.message());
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
  if (set == nullptr) return options::kDefaultClaimExpiry;
  std::string_view text(set);
  long seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || seconds < 1) {
    return options::kDefaultClaimExpiry;
  }
  return std::chrono::seconds(seconds);
}

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  if (text.empty()) return std::chrono::seconds(0);
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || value < 0 || end == text.data()) return std::nullopt;
  const std::string_view unit(end, text.data() + text.size() - end);
  long seconds = 0;
  if (unit.empty() || unit == "s") {
    seconds = value;
  } else if (unit == "m") {
    seconds = value * 60;
  } else if (unit == "h") {
    seconds = value * 3600;
  } else {
    return std::nullopt;
  }
  // No wait may outlast the run's own deadline.
  if (seconds > std::chrono::duration_cast<std::chrono::seconds>(kRunTimeout).count()) {
    return std::nullopt;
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
