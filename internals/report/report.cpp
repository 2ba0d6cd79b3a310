#include "internals/report/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "pkg/logging/logging.h"
#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::report {
namespace {

constexpr size_t kWarningsShown = 10;

uint64_t FigureAfter(const std::string& info, const std::string& label) {
  size_t at = info.find(label);
  if (at == std::string::npos) return 0;
  const char* begin = info.data() + at + label.size();
  while (*begin == ' ') ++begin;
  uint64_t value = 0;
  std::from_chars(begin, info.data() + info.size(), value);
  return value;
}

}  // namespace

std::optional<uint64_t> RowOf(const std::string& message) {
  size_t at = message.rfind(" at row ");
  if (at == std::string::npos) return std::nullopt;
  uint64_t row = 0;
  const char* begin = message.data() + at + 8;
  auto [end, ec] = std::from_chars(begin, message.data() + message.size(), row);
  if (ec != std::errc() || end == begin) return std::nullopt;
  return row;
}

namespace {

std::string Describe(const db::Warning& w) {
  return w.level + " " + std::to_string(w.code) + ": " + w.message;
}

}  // namespace

void ParseInfo(const std::string& info, FileLoad* load) {
  load->records = FigureAfter(info, "Records:");
  load->deleted = FigureAfter(info, "Deleted:");
  load->skipped = FigureAfter(info, "Skipped:");
  load->warnings = FigureAfter(info, "Warnings:");
}

Report::Report() : start_(std::chrono::steady_clock::now()) {}

void Report::SetRun(std::string machine, bool strict) {
  std::lock_guard lock(mutex_);
  machine_ = std::move(machine);
  strict_ = strict;
  start_ = std::chrono::steady_clock::now();
}

void Report::SetOperation(std::string operation) {
  std::lock_guard lock(mutex_);
  operation_ = std::move(operation);
}

void Report::SetPlace(std::string database, std::string server) {
  std::lock_guard lock(mutex_);
  database_ = std::move(database);
  server_ = std::move(server);
}

void Report::FileLoaded(const FileLoad& load, const std::vector<FileWarning>& warnings) {
  std::lock_guard lock(mutex_);
  files_.push_back(load);
  std::string line = "arquivo " + unicode::Quote(load.path) + ": lidas " +
                     std::to_string(load.records) + ", gravadas " + std::to_string(load.stored) +
                     ", ignoradas " + std::to_string(load.skipped) + ", avisos " +
                     std::to_string(load.warnings);
  if (load.charset != "latin1") line += ", codificação " + load.charset;
  if (load.line_end != "LF") line += ", fim de linha " + load.line_end;
  logging::Log(line);
  for (const FileWarning& w : warnings) Show(load.path, w.line, w.warning);
  warning_total_ += load.warnings;
}

void Report::StatementWarnings(const std::string& what, uint64_t count,
                               const std::vector<db::Warning>& warnings) {
  std::lock_guard lock(mutex_);
  for (const db::Warning& w : warnings) Show(what, std::nullopt, w);
  warning_total_ += count;
}

void Report::Show(const std::string& where, std::optional<uint64_t> line,
                  const db::Warning& warning) {
  if (shown_.size() >= kWarningsShown) return;
  shown_.push_back({where, line, warning});
  const std::string place = line ? unicode::Quote(where) + " linha " + std::to_string(*line)
                                 : where + " (sem linha de arquivo)";
  logging::Log("aviso " + std::to_string(shown_.size()) + ": " + place + ": " + Describe(warning));
}

Status Report::Finding(const std::string& text, bool strict) {
  std::lock_guard lock(mutex_);
  findings_.push_back(text);
  if (strict) return Status::Error("modo estrito: " + text);
  logging::Log("atenção: " + text);
  return Status();
}

void Report::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  findings_.push_back(text);
  logging::Log("atenção: " + text);
}

void Report::TableReplaced(const std::string& table, uint64_t before, uint64_t after,
                           bool validation) {
  std::lock_guard lock(mutex_);
  tables_.push_back({table, before, after});
  if (warning_total_ > shown_.size()) {
    logging::Log("mais " + std::to_string(warning_total_ - shown_.size()) +
                 " avisos não mostrados");
  }
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", Seconds());
  const std::string rows =
      validation
          ? std::to_string(after) + " linhas na validação, " + std::to_string(before) + " mantidas"
          : std::to_string(after) + " linhas depois, " + std::to_string(before) + " antes";
  logging::Log("tabela " + table + ": " + rows + "; banco " + database_ + " em " + server_ +
               "; duração " + duration + " s");
  if (before > 0 && after == 0) {
    logging::Log("ATENÇÃO: a tabela " + table + (validation ? " tem " : " tinha ") +
                 std::to_string(before) + " linhas e " + (validation ? "ficaria" : "ficou") +
                 " vazia");
  }
}

void Report::ChangesFound(const Changes& changes) {
  std::lock_guard lock(mutex_);
  changes_ = changes;
  for (const std::string& line : ChangeLines(changes)) logging::Log(line);
}

void Report::TriggersKept(const std::string& table, const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  std::string list;
  for (const std::string& name : names) {
    list += (list.empty() ? "" : ", ") + unicode::Quote(name);
    triggers_.push_back(name);
  }
  logging::Log("gatilhos mantidos em " + table + ": " + list);
}

double Report::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Report::Json(const std::string& failure) const {
  std::lock_guard lock(mutex_);
  using nlohmann::json;
  json files = json::array();
  for (const FileLoad& f : files_) {
    files.push_back({{"arquivo", f.path},
                     {"lidas", f.records},
                     {"gravadas", f.stored},
                     {"excluidas", f.deleted},
                     {"ignoradas", f.skipped},
                     {"avisos", f.warnings},
                     {"codificacao", f.charset},
                     {"fim_de_linha", f.line_end}});
  }
  json warnings = json::array();
  for (const Shown& s : shown_) {
    warnings.push_back({{"origem", s.where},
                        {"linha", s.line ? json(*s.line) : json(nullptr)},
                        {"nivel", s.warning.level},
                        {"codigo", s.warning.code},
                        {"mensagem", s.warning.message}});
  }
  json tables = json::array();
  for (const Table& t : tables_) {
    tables.push_back({{"tabela", t.name}, {"linhas_antes", t.before}, {"linhas_depois", t.after}});
  }
  json doc = {{"maquina", machine_},
              {"operacao", operation_},
              {"sucesso", failure.empty()},
              {"erro", failure.empty() ? json(nullptr) : json(failure)},
              {"banco", database_},
              {"servidor", server_},
              {"estrito", strict_},
              {"duracao_s", Seconds()},
              {"arquivos", files},
              {"avisos", warnings},
              {"avisos_total", warning_total_},
              {"constatacoes", findings_},
              {"tabelas", tables},
              {"mudancas", changes_ ? ChangesJson(*changes_) : json(nullptr)},
              {"gatilhos", triggers_}};
  // File names and server texts need not be UTF-8: what is not becomes U+FFFD, not a failure.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// Eight letters or digits, unpredictable to another user.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return suffix;
}

// A new file beside `path` under a name nobody else chose, open for writing. O_EXCL makes a file
// or a link already at that name an error to retry, never a place to write; the mode 0666 lets the
// umask (or the folder's default ACL) give the file what the user's files normally get.
Status CreateBeside(const std::string& path, int* fd, std::string* name) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    *name = path + ".tmp-" + RandomSuffix();
    *fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (*fd >= 0) return Status();
    if (errno != EEXIST) return Status::Error(OsErrorText("open", *name, errno));
  }
  return Status::Error(OsErrorText("open", *name, EEXIST));
}

Status WriteAll(int fd, const std::string& text, const std::string& name) {
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Error(OsErrorText("write", name, n < 0 ? errno : EIO));
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return Status::Error(OsErrorText("write", name, errno));
  return Status();
}

}  // namespace

Status Report::WriteJson(const std::string& path, const std::string& failure) const {
  const std::string text = Json(failure);
  int fd = -1;
  std::string temporary;
  Status created = CreateBeside(path, &fd, &temporary);
  if (!created.ok()) return created;
  Status written = WriteAll(fd, text, temporary);
  if (::close(fd) != 0 && written.ok()) {
    written = Status::Error(OsErrorText("write", temporary, errno));
  }
  // A rename replaces whatever is at `path`, a link included, and never writes through it.
  if (written.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = Status::Error(OsErrorText("rename", path, errno));
  }
  if (!written.ok()) ::unlink(temporary.c_str());
  return written;
}

Report& Current() {
  static Report report;
  return report;
}

namespace {
std::string& JsonPath() {
  static std::string path;
  return path;
}
}  // namespace

void SetJsonPath(std::string path) { JsonPath() = std::move(path); }

void Finish(const std::string& failure) {
  if (JsonPath().empty()) return;
  Status written = Current().WriteJson(JsonPath(), failure);
  if (!written.ok()) logging::Log("relatório não gravado: " + written.message());
}

}  // namespace dosacor::report
