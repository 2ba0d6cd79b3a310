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
#include "internals/run/run.h"
#include "internals/report/report.h"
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
    progress::SetCurrent(display_.get());
    logging::SetBeforeWrite([display = display_.get()] { display->Clear(); });
  }
  ~TerminalProgress() {
    if (!display_) return;
    logging::SetBeforeWrite(nullptr);
    progress::SetCurrent(nullptr);
  }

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

// How a run ended, as far as its exit status tells.
enum class Ending {
  kDone,         // the run did what it was asked, or only showed the help or the version
  kOptionError,  // the command line was refused
  kStopped,      // a fatal stop
  kAborted,      // an abort, after the clean-up
};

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
void NoteIfDiskFull(const Status& failure) {
  if (loader::IsDiskFull(failure)) report::Current().Note(loader::kDiskFullNote);
}

// The fatal stop of the run: its report, the error's text as a log line, and the process ends at
// once, with no clean-up and no destructors.
[[noreturn]] void Stop(const Status& failure) {
  NoteIfDiskFull(failure);
  report::Finish(failure.message());
  logging::Log(failure.message());
  std::_Exit(ExitStatus(Ending::kStopped));
}

[[noreturn]] void Stop(const std::string& message) { Stop(Status::Error(message)); }

// What the command line asks of the run besides its options: import, or put the previous
// catalogue back.
enum class Action { kImport, kRevert };

// The line that ends a run that succeeded.
std::string Completed(Action action, const std::string& maquina,
                      const loader::RunOptions& options) {
  if (action == Action::kRevert)
    return "Fórmulas anteriores da máquina " + maquina + " restauradas";
  if (options.validate) return "Validação da máquina " + maquina + " concluída; nada foi trocado";
  return "Importação da máquina " + maquina + " concluída";
}

// The options that cannot go together, as the option error's text; empty when none.
std::string Conflict(const loader::RunOptions& options, bool reverter) {
  if (options.removal_limit && !options.compare) {
    return "-limite-remocao precisa da comparação: não use com -sem-comparacao";
  }
  if (reverter && options.validate) return "-validar não vale com -reverter";
  return "";
}

void Load(loader::Loader& brand, const loader::Paths& paths, const std::string& maquina,
          loader::RunOptions options, Action action) {
  app::StopOnSignals(maquina);
  app::InitDatabase();
  // Read only now: the database set-up may have brought it from .env.
  options.claim_expiry = ClaimExpiry(std::getenv("DOSACOR_PRAZO_BLOQUEIO"));
  db::Handle& conn = *app::Conn;
  app::Watch(&conn);
  report::Current().SetPlace(conn.params().database, conn.server());
  if (progress::Display* display = progress::Current()) {
    conn.SetProgress([display](const std::string& path, uint64_t sent, uint64_t total) {
      display->Streamed(path, sent, total);
    });
  }
  Cleanup close_handle([&conn] { conn.Close(); });
  Deadline ctx = Deadline::After(kRunTimeout);
  Cleanup cancel_deadline([&ctx] { ctx.Cancel(); });
  run::Run run(ctx, conn, options, brand);
  Status loaded = action == Action::kRevert ? run.Revert() : run.Import(paths);
  app::AwaitStopIfAny();
  if (!loaded.ok()) Stop(loaded);
  report::Finish("");
  logging::Log(Completed(action, maquina, options));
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
  std::string maquina, inputs, arquivo, pasta, relatorio, rejeitadas, conexoes, espera, limite;
  bool versao, estrito, reverter, descartar, validar, sem_comparacao;
  flags::FlagSet options(argc > 0 ? argv[0] : "dosacor", std::cerr);
  options.String("maquina", "iquine|coral", &maquina);
  options.String("inputs", "extra inputs k=v,...", &inputs);
  options.String("arquivo", "arquivo da iquine", &arquivo);
  options.String("pasta", "pasta dos arquivos da coral", &pasta);
  options.Bool("versao", "mostra a versão e sai", &versao);
  options.Bool("estrito", "para sem trocar as fórmulas diante de qualquer aviso ou constatação",
               &estrito);
  options.String("relatorio", "arquivo JSON do relatório da importação", &relatorio);
  options.String("rejeitadas", "arquivo CSV das linhas sobre as quais o servidor deu aviso",
                 &rejeitadas);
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
      return ExitStatus(Ending::kDone);
    case flags::FlagSet::Outcome::kError:
      return ExitStatus(Ending::kOptionError);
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
    return ExitStatus(Ending::kOptionError);
  }
  loader::RunOptions run;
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
    return ExitStatus(Ending::kOptionError);
  }
  if (versao) {
    std::cerr << VersionLine() << std::flush;
    return ExitStatus(Ending::kDone);
  }
  report::SetJsonPath(relatorio);
  report::SetRejectsPath(rejeitadas);
  report::Current().SetRun(maquina, estrito);
  if (reverter) report::Current().SetOperation("reversao");
  if (validar) report::Current().SetOperation("validacao");
  if (maquina.empty()) Stop("use --maquina");
  loader::Paths paths = BuildPaths(inputs, arquivo, pasta);
  Result<std::unique_ptr<loader::Loader>> brand = loader::Get(maquina);
  if (!brand.ok()) Stop(brand.status());
  if (reverter) {
    if (!loader::Lookup(paths, "arquivo").empty() || !loader::Lookup(paths, "pasta").empty()) {
      Stop("-reverter não lê arquivos: informe só a -maquina");
    }
  } else {
    Status valid = brand.value()->ValidateInputs(paths);
    if (!valid.ok()) Stop(valid);
  }
  TerminalProgress progress;
  try {
    Load(*brand.value(), paths, maquina, run, reverter ? Action::kRevert : Action::kImport);
  } catch (const logging::AbortError& abort) {
    app::AwaitStopIfAny();
    NoteIfDiskFull(abort.status());
    report::Finish(abort.message());
    logging::ReportAbort(abort);
    return ExitStatus(Ending::kAborted);
  }
  return ExitStatus(Ending::kDone);
}

}  // namespace dosacor::driver
