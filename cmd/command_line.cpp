#include "cmd/command_line.h"

#include <charconv>
#include <iostream>
#include <tuple>
#include <vector>

#include "cmd/driver.h"
#include "pkg/config/arguments_file.h"
#include "pkg/flags/flags.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::driver {
namespace {

constexpr unsigned kHistoryShown = 20;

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

// The options as typed, before they are read into the command.
struct Typed {
  std::string inputs, arquivo, pasta, conexoes, espera, limite, config, estavel, argumentos;
  bool estrito = false, reverter = false, descartar = false, validar = false,
       sem_comparacao = false, permitir_vazia = false, permitir_ausentes = false, forcar = false,
       historico = false;
};

// Declares every option of the tool on `options`, typed into `typed` or straight into `command`.
void Declare(flags::FlagSet& options, Typed& typed, Command& command) {
  options.String("maquina", "iquine|coral", &command.machine);
  options.String("inputs", "extra inputs k=v,...", &typed.inputs);
  options.String("arquivo", "arquivo da iquine", &typed.arquivo);
  options.String("pasta", "pasta dos arquivos da coral", &typed.pasta);
  options.Bool("versao", "mostra a versão e sai", &command.version);
  options.Bool("estrito", "para sem trocar as fórmulas diante de qualquer aviso ou constatação",
               &typed.estrito);
  options.String("relatorio", "arquivo JSON do relatório da importação", &command.outputs.json);
  options.String("rejeitadas", "arquivo CSV das linhas sobre as quais o servidor deu aviso",
                 &command.outputs.rejects);
  options.String("mudancas",
                 "arquivo CSV de cada fórmula nova, removida ou alterada, com os corantes antes e "
                 "depois",
                 &command.outputs.changes);
  options.String("relatorio-html", "arquivo HTML com o relatório da execução para ler e imprimir",
                 &command.outputs.html);
  options.String("conexoes", "conexões que carregam um arquivo grande em paralelo (1 a 16)",
                 &typed.conexoes);
  options.String("espera-troca",
                 "segundos que a troca pode esperar, ao todo, pelos leitores da tabela (padrão 60)",
                 &typed.espera);
  options.String("entrega-estavel",
                 "espera a entrega ficar este tempo sem mudar antes de lê-la (ex.: 2m, 90s; "
                 "padrão 0)",
                 &typed.estavel);
  options.Bool("reverter", "põe de volta as fórmulas anteriores da máquina", &typed.reverter);
  options.Bool("descartar-anterior", "apaga as fórmulas anteriores logo depois da troca",
               &typed.descartar);
  options.Bool("validar", "faz tudo o que a importação faz até a troca, sem trocar nada",
               &typed.validar);
  options.String("limite-remocao",
                 "para sem trocar se a carga remover mais que esta porcentagem das fórmulas ou "
                 "das cores (0 a 100; padrão 50; 100 publica qualquer remoção)",
                 &typed.limite);
  options.Bool("sem-comparacao", "não compara a carga com as fórmulas atuais",
               &typed.sem_comparacao);
  options.Bool("permitir-vazia",
               "deixa uma carga (ou reversão) sem nenhuma fórmula substituir uma tabela com linhas",
               &typed.permitir_vazia);
  options.Bool("permitir-ausentes",
               "deixa publicar uma entrega em que falta um produto que o catálogo em uso tem",
               &typed.permitir_ausentes);
  options.Bool("forcar", "importa mesmo a entrega que o histórico mostra já estar em uso",
               &typed.forcar);
  options.Bool("historico",
               "mostra as últimas execuções (20, ou N em -historico N) e o catálogo em uso",
               &typed.historico);
  options.String("config", "arquivo de configuração do banco (padrão ./.env)", &typed.config);
  options.String(
      "argumentos",
      "arquivo com mais opções em DOSACOR_ARGS=..., lidas depois das da linha de comando",
      &typed.argumentos);
}

// Parses the command line and then the -argumentos file, if one is named, into `typed` and
// `command`; false with `ending` set when that ends the run.
bool ParseAll(int argc, char** argv, flags::FlagSet& options, const Typed& typed, Command* command,
              Ending* ending) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (!Parsed(options.Parse(args), ending)) return false;
  if (typed.historico) {
    std::optional<unsigned> shown = HistoryCount(options, ending);
    if (!shown) return false;
    command->history_shown = shown;
  }
  if (!typed.argumentos.empty()) {
    // Read as the unit's settings are: what it holds must not be able to do more than options.
    Result<std::vector<std::string>> more = config::ReadArgumentsFile(typed.argumentos);
    if (!more.ok()) {
      std::cerr << more.status().message() << "\n";
      *ending = Ending::kOptionError;
      return false;
    }
    if (!Parsed(options.Parse(more.value()), ending)) return false;
  }
  return true;
}

// Reads the typed options into the command's options: false with `ending` set, the error and the
// usage written, for a value out of range or options that cannot go together.
bool ReadOptions(flags::FlagSet& options, const Typed& typed, Command* command, Ending* ending) {
  if (!typed.config.empty()) command->settings = typed.config;
  std::optional<unsigned> connections = ParseWhole(typed.conexoes, 0, 1, 16);
  std::optional<unsigned> wait = ParseWhole(typed.espera, 60, 0, 86400);
  std::optional<unsigned> removal = ParseWhole(typed.limite, 100, 0, 100);
  for (auto [value, text, name, low, high] :
       {std::tuple{connections, typed.conexoes, "conexoes", 1u, 16u},
        std::tuple{wait, typed.espera, "espera-troca", 0u, 86400u},
        std::tuple{removal, typed.limite, "limite-remocao", 0u, 100u}}) {
    if (value) continue;
    std::cerr << "invalid value " << unicode::Quote(text) << " for flag -" << name << ": "
              << WholeError(text, low, high) << "\n";
    options.PrintUsage();
    *ending = Ending::kOptionError;
    return false;
  }
  std::optional<std::chrono::seconds> steady = ParseDuration(typed.estavel);
  if (!steady) {
    std::cerr << "invalid value " << unicode::Quote(typed.estavel)
              << " for flag -entrega-estavel: parse error\n";
    options.PrintUsage();
    *ending = Ending::kOptionError;
    return false;
  }
  options::RunOptions& run = command->options;
  run.steady_for = *steady;
  run.strict = typed.estrito;
  run.connections = *connections;
  run.swap_wait = std::chrono::seconds(*wait);
  run.keep_previous = !typed.descartar;
  run.validate = typed.validar;
  run.compare = !typed.sem_comparacao;
  run.allow_empty = typed.permitir_vazia;
  run.allow_missing = typed.permitir_ausentes;
  run.force = typed.forcar;
  if (!typed.limite.empty()) run.removal_limit = *removal;
  std::string conflict = Conflict(run);
  if (conflict.empty()) conflict = report::RefuseShared(command->outputs).message();
  if (!conflict.empty()) {
    std::cerr << conflict << "\n";
    options.PrintUsage();
    *ending = Ending::kOptionError;
    return false;
  }
  command->action = typed.reverter ? Action::kRevert : Action::kImport;
  command->paths = BuildPaths(typed.inputs, typed.arquivo, typed.pasta);
  return true;
}

}  // namespace

bool ReadCommandLine(int argc, char** argv, Command* command, Ending* ending) {
  Typed typed;
  flags::FlagSet options(argc > 0 ? argv[0] : "dosacor", std::cerr);
  Declare(options, typed, *command);
  return ParseAll(argc, argv, options, typed, command, ending) &&
         ReadOptions(options, typed, command, ending);
}

// What the run does, in the words of the report and the history.
std::string OperationOf(const Command& command) {
  if (command.action == Action::kRevert) {
    return command.options.validate ? "validacao_reversao" : "reversao";
  }
  return command.options.validate ? "validacao" : "importacao";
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

}  // namespace dosacor::driver
