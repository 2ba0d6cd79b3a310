#include "cmd/driver.h"

#include <mariadb_version.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <vector>

#include "internals/app/app.h"
#include "internals/app/stop.h"
#include "internals/loader/checks.h"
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

// The value of -conexoes: empty for the tool's own choice (0), else a whole number from 1 to 16.
std::optional<unsigned> ParseConnections(const std::string& text) {
  if (text.empty()) return 0u;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 16) {
    return std::nullopt;
  }
  return value;
}

// The fatal stop of the run, with its report.
[[noreturn]] void Stop(const std::string& message) {
  report::Finish(message);
  logging::Fatal(message);
}

void Load(loader::Loader& brand, const loader::Paths& paths, const std::string& maquina) {
  app::StopOnSignals(maquina);
  app::InitDatabase();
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
  Status loaded = brand.LoadToStaging(ctx, conn, paths);
  app::AwaitStopIfAny();
  if (!loaded.ok()) Stop(loaded.message());
  report::Finish("");
  logging::Log("Importação da máquina " + maquina + " concluída");
}

}  // namespace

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
  std::string maquina, inputs, arquivo, pasta, relatorio, conexoes;
  bool versao, estrito;
  flags::FlagSet options(argc > 0 ? argv[0] : "dosacor", std::cerr);
  options.String("maquina", "iquine|coral", &maquina);
  options.String("inputs", "extra inputs k=v,...", &inputs);
  options.String("arquivo", "arquivo da iquine", &arquivo);
  options.String("pasta", "pasta dos arquivos da coral", &pasta);
  options.Bool("versao", "mostra a versão e sai", &versao);
  options.Bool("estrito", "para sem trocar as fórmulas diante de qualquer aviso ou constatação",
               &estrito);
  options.String("relatorio", "arquivo JSON do relatório da importação", &relatorio);
  options.String("conexoes", "conexões que carregam um arquivo grande em paralelo (1 a 16)",
                 &conexoes);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (options.Parse(args)) {
    case flags::FlagSet::Outcome::kHelp:
      return 0;
    case flags::FlagSet::Outcome::kError:
      return 2;
    case flags::FlagSet::Outcome::kOk:
      break;
  }
  std::optional<unsigned> connections = ParseConnections(conexoes);
  if (!connections) {
    std::cerr << "invalid value " << unicode::Quote(conexoes)
              << " for flag -conexoes: parse error\n";
    options.PrintUsage();
    return 2;
  }
  loader::SetConnections(*connections);
  if (versao) {
    std::cerr << VersionLine() << std::flush;
    return 0;
  }
  report::SetJsonPath(relatorio);
  report::Current().SetRun(maquina, estrito);
  if (maquina.empty()) Stop("use --maquina");
  loader::Paths paths = BuildPaths(inputs, arquivo, pasta);
  Result<std::unique_ptr<loader::Loader>> brand = loader::Get(maquina);
  if (!brand.ok()) Stop(brand.status().message());
  Status valid = brand.value()->ValidateInputs(paths);
  if (!valid.ok()) Stop(valid.message());
  TerminalProgress progress;
  try {
    Load(*brand.value(), paths, maquina);
  } catch (const logging::AbortError& abort) {
    app::AwaitStopIfAny();
    report::Finish(abort.message());
    logging::ReportAbort(abort);
    return 2;
  }
  return 0;
}

}  // namespace dosacor::driver
