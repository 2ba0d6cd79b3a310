#include "internals/report/report.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "internals/report/html_page.h"
#include "pkg/atomicfile/atomic_file.h"
#include "pkg/outputfile/output_file.h"
#include "pkg/logging/logging.h"
#include "pkg/plural/plural.h"
#include "pkg/timefmt/timefmt.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::report {
namespace {

constexpr size_t kWarningsShown = 10;
// Warnings go to the spool this many at a time, so that a statement's tens of thousands are never
// held twice.
constexpr size_t kSpoolBatch = 4096;

std::string Describe(const db::Warning& w) {
  return w.level + " " + std::to_string(w.code) + ": " + w.message;
}

}  // namespace

Report::Report() : start_(std::chrono::steady_clock::now()) {}

Report::~Report() = default;

void Report::SetRun(std::string machine, bool strict) {
  std::lock_guard lock(mutex_);
  machine_ = std::move(machine);
  strict_ = strict;
  start_ = std::chrono::steady_clock::now();
  started_ = std::chrono::system_clock::now();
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

void Report::FileLoaded(const FileLoad& load, std::vector<FileWarning> warnings, int fd,
                        std::vector<LineFault> faults) {
  std::lock_guard lock(mutex_);
  files_.push_back(load);
  std::string line = "arquivo " + unicode::Quote(load.path) + ": lidas " +
                     std::to_string(load.records) + ", gravadas " + std::to_string(load.stored) +
                     ", ignoradas " + std::to_string(load.skipped) + ", avisos " +
                     std::to_string(load.warnings);
  if (load.charset != "latin1") line += ", codificação " + load.charset;
  if (load.line_end != "LF") line += ", fim de linha " + load.line_end;
  if (load.wrong_fields > 0) line += ", campos errados " + std::to_string(load.wrong_fields);
  if (load.empty_keys > 0) line += ", chaves vazias " + std::to_string(load.empty_keys);
  if (load.bad_amounts > 0) line += ", valores inválidos " + std::to_string(load.bad_amounts);
  logging::Log(line);
  const size_t source = Source(load.path);
  RecordFaults(source, fd, std::move(faults));
  std::vector<SpooledWarning> batch;
  for (FileWarning& w : warnings) {
    if (w.line) Keep(source, fd);
    Record(source, false, std::move(w), "", &batch);
    if (batch.size() == kSpoolBatch) Spool(std::exchange(batch, {}));
  }
  Spool(std::move(batch));
  const size_t kept = warnings.size();
  warnings = {};
  warning_total_ += load.warnings;
  NoteLost(unicode::Quote(load.path), load.warnings, kept);
}

void Report::StatementWarnings(const std::string& what, uint64_t count,
                               std::vector<StatementWarning> warnings) {
  std::lock_guard lock(mutex_);
  const size_t statement = Source(what);
  std::vector<SpooledWarning> batch;
  for (StatementWarning& w : warnings) {
    const bool located = !w.path.empty() && w.warning.line;
    const size_t source = located ? Source(w.path) : statement;
    if (located) Keep(source, w.file);
    Record(source, true, std::move(w.warning), what, &batch);
    if (batch.size() == kSpoolBatch) Spool(std::exchange(batch, {}));
  }
  Spool(std::move(batch));
  warning_total_ += count;
  NoteLost(what, count, warnings.size());
}

void Report::LineFaults(const std::string& path, int fd, std::vector<LineFault> faults) {
  std::lock_guard lock(mutex_);
  RecordFaults(Source(path), fd, std::move(faults));
}

void Report::RecordFaults(size_t source, int fd, std::vector<LineFault> faults) {
  if (!faults.empty()) Keep(source, fd);
  for (LineFault& fault : faults) faults_.push_back({source, std::move(fault)});
}

size_t Report::Source(const std::string& name) {
  auto [at, added] = source_index_.emplace(name, sources_.size());
  if (added) {
    sources_.push_back(name);
    kept_.emplace_back();
  }
  return at->second;
}

void Report::KeepWarnedFiles() {
  std::lock_guard lock(mutex_);
  keep_files_ = true;
}

// A link at the path's end is followed when the file is opened again: only the very file the
// server read is taken, whatever name leads to it.
// Asked for each warned line: the file is examined only the first time, and only when wanted.
void Report::Keep(size_t source, int fd) {
  if (!keep_files_ || kept_[source]) return;
  Keep(source, openfile::Identity::Of(fd, true));
}

void Report::Keep(size_t source, const std::optional<openfile::Identity>& file) {
  if (!keep_files_ || !file || kept_[source]) return;
  kept_[source] = file;
}

void Report::NameWorkTable(std::string work, std::string table) {
  std::lock_guard lock(mutex_);
  work_table_ = std::move(work);
  brand_table_ = std::move(table);
}

// Shows the first warnings of the run as they come, the file's line or the statement named.
void Report::Record(size_t source, bool forming, FileWarning warning, const std::string& what,
                    std::vector<SpooledWarning>* batch) {
  // The server names the table a value went into: the work table, a name of the run's own.
  std::string& message = warning.warning.message;
  for (size_t at = work_table_.empty() ? std::string::npos : message.find(work_table_);
       at != std::string::npos; at = message.find(work_table_, at + brand_table_.size())) {
    message.replace(at, work_table_.size(), brand_table_);
  }
  if (shown_ < kWarningsShown) {
    const std::string& where = sources_[source];
    std::string place;
    if (warning.line) {
      place = unicode::Quote(where) + " linha " + std::to_string(*warning.line);
      if (forming) place += " (" + what + ")";
    } else {
      place = (forming ? what : unicode::Quote(where)) + " (sem linha de arquivo)";
    }
    logging::Log("aviso " + std::to_string(++shown_) + ": " + place + ": " +
                 Describe(warning.warning));
  }
  batch->push_back({static_cast<uint32_t>(source), forming, warning.line, warning.lines,
                    std::move(warning.warning)});
}

void Report::Spool(std::vector<SpooledWarning> batch) {
  Status spooled = warnings_.Add(std::move(batch));
  if (!spooled.ok() && spool_failure_.ok()) spool_failure_ = spooled;
}

// The server keeps at most max_error_count warnings of a statement: the lines of the others are
// lost.
void Report::NoteLost(const std::string& where, uint64_t count, size_t kept) {
  if (count <= kept) return;
  warnings_lost_ += count - kept;
  const std::string text =
      "o servidor guardou só " + std::to_string(kept) + " dos " +
      plural::Count(count, "aviso", "avisos") + " de " + where + "; " +
      (count - kept == 1 ? "a linha do outro não pôde ser identificada"
                         : "as linhas dos outros " + std::to_string(count - kept) +
                               " não puderam ser identificadas");
  findings_.push_back(text);
  logging::Log("atenção: " + text);
}

Status Report::Finding(const std::string& text, bool strict) {
  std::lock_guard lock(mutex_);
  findings_.push_back(text);
  if (strict) return Status::Input("modo estrito: " + text);
  logging::Log("atenção: " + text);
  return Status();
}

void Report::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  notes_.push_back(text);
  logging::Log("atenção: " + text);
}

void Report::TableKept(const std::string& table, uint64_t rows) {
  std::lock_guard lock(mutex_);
  tables_.push_back({table, rows, rows});
}

void Report::SetEnding(Ending ending) {
  std::lock_guard lock(mutex_);
  ending_ = std::move(ending);
}

void Report::SetHistoryId(uint64_t id) {
  std::lock_guard lock(mutex_);
  history_id_ = id;
}

std::chrono::system_clock::time_point Report::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

Report::Summary Report::Summarize() const {
  std::lock_guard lock(mutex_);
  Summary summary;
  summary.files = files_;
  // Rejected lines by source: the warnings that name a line, and the lines the tool found faulty.
  std::vector<uint64_t> by_source(sources_.size(), 0);
  (void)warnings_.ForEachByLine([&](const SpooledWarning& r) {
    ++by_source[r.source];
    return Status();
  });
  for (const Faulted& f : faults_) ++by_source[f.source];
  for (const FileLoad& f : files_) {
    auto at = source_index_.find(f.path);
    summary.rejected.push_back(at == source_index_.end() ? 0 : by_source[at->second]);
  }
  if (!tables_.empty()) {
    summary.rows_before = tables_.front().before;
    summary.rows_after = tables_.front().after;
  }
  summary.changes = changes_;
  return summary;
}

void Report::TableReplaced(const std::string& table, uint64_t before, uint64_t after,
                           bool validation) {
  std::lock_guard lock(mutex_);
  tables_.push_back({table, before, after});
  if (warning_total_ > shown_) {
    logging::Log("mais " + plural::Count(warning_total_ - shown_, "aviso não mostrado",
                                         "avisos não mostrados"));
  }
  const std::string duration = Decimal(Seconds());
  const std::string rows = validation
                               ? plural::Count(after, "linha", "linhas") + " na validação, " +
                                     plural::Count(before, "mantida", "mantidas")
                               : plural::Count(after, "linha", "linhas") + " depois, " +
                                     std::to_string(before) + " antes";
  logging::Log("tabela " + table + ": " + rows + "; banco " + database_ + " em " + server_ +
               "; duração " + duration + " s");
  if (before > 0 && after == 0) {
    logging::Log("ATENÇÃO: a tabela " + table + (validation ? " tem " : " tinha ") +
                 plural::Count(before, "linha", "linhas") + " e " +
                 (validation ? "ficaria" : "ficou") + " vazia");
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

nlohmann::json Report::Layout(const std::string& failure, size_t most_listed) const {
  using nlohmann::json;
  json files = json::array();
  for (const FileLoad& f : files_) {
    if (files.size() == most_listed) break;
    files.push_back({{"arquivo", f.path},
                     {"lidas", f.records},
                     {"gravadas", f.stored},
                     {"excluidas", f.deleted},
                     {"ignoradas", f.skipped},
                     {"avisos", f.warnings},
                     {"codificacao", f.charset},
                     {"fim_de_linha", f.line_end},
                     {"campos_errados", f.wrong_fields},
                     {"chaves_vazias", f.empty_keys},
                     {"valores_invalidos", f.bad_amounts}});
  }
  json faulty = json::array();
  for (const Faulted& f : faults_) {
    if (faulty.size() == most_listed) break;
    faulty.push_back({{"arquivo", sources_[f.source]},
                      {"linha", f.fault.line},
                      {"codigo", f.fault.code},
                      {"mensagem", f.fault.message}});
  }
  json tables = json::array();
  for (const Table& t : tables_) {
    tables.push_back({{"tabela", t.name}, {"linhas_antes", t.before}, {"linhas_depois", t.after}});
  }
  json layout = {{"maquina", machine_},
                 {"operacao", operation_},
                 {"sucesso", failure.empty()},
                 {"erro", failure.empty() ? json(nullptr) : json(failure)},
                 {"inicio", timefmt::IsoLocal(started_)},
                 {"fim", timefmt::IsoLocal(std::chrono::system_clock::now())},
                 {"versao", DOSACOR_VERSION},
                 {"status_saida", ending_ ? json(ending_->exit_status) : json(nullptr)},
                 {"resultado", ending_ ? json(ending_->outcome) : json(nullptr)},
                 {"categoria_erro",
                  ending_ && !ending_->category.empty() ? json(ending_->category) : json(nullptr)},
                 {"historico_id", history_id_ ? json(*history_id_) : json(nullptr)},
                 {"banco", database_},
                 {"servidor", server_},
                 {"estrito", strict_},
                 {"duracao_s", Seconds()},
                 {"etapas", stages_.Json()},
                 {"arquivos", files},
                 {"avisos", json::array()},
                 {"avisos_total", warning_total_},
                 {"avisos_nao_guardados", warnings_lost_},
                 {"linhas_rejeitadas", faulty},
                 {"constatacoes", findings_},
                 {"notas", notes_},
                 {"tabelas", tables},
                 {"mudancas", changes_ ? ChangesJson(*changes_, most_listed) : json(nullptr)},
                 {"gatilhos", triggers_}};
  if (files_.size() > most_listed) layout["arquivos_total"] = files_.size();
  return layout;
}

// The warnings may be many: each is made a JSON value of its own in turn, never all at once, and
// written in the place of the layout's empty array.
Status Report::StreamJson(const JsonWriter& write, const std::string& failure) const {
  using nlohmann::json;
  std::lock_guard lock(mutex_);
  // File names and server texts need not be UTF-8: what is not becomes U+FFFD, not a failure.
  const std::string text =
      Layout(failure).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  constexpr std::string_view kEmpty = "\n  \"avisos\": []";
  const size_t at = text.find(kEmpty);
  if (!spool_failure_.ok()) return spool_failure_;
  if (at == std::string::npos || warnings_.size() == 0) return write(text);
  const size_t open = at + kEmpty.size() - 1;  // just before the closing bracket
  Status written = write(std::string_view(text).substr(0, open));
  bool first = true;
  if (written.ok()) {
    written = warnings_.ForEach([&](const SpooledWarning& r) {
      json item;
      item["origem"] = sources_[r.source];
      item["linha"] = r.line ? json(*r.line) : json(nullptr);
      item["nivel"] = r.warning.level;
      item["codigo"] = r.warning.code;
      item["mensagem"] = r.warning.message;
      item["etapa"] = r.forming ? "formacao" : "carga";
      std::string piece = first ? "\n    " : ",\n    ";
      first = false;
      // A value's text holds no line feed of its own: each one starts an indented line.
      for (char c : item.dump(2, ' ', false, json::error_handler_t::replace)) {
        piece += c;
        if (c == '\n') piece += "    ";
      }
      return write(piece);
    });
  }
  if (written.ok()) written = write("\n  ");
  if (written.ok()) written = write(std::string_view(text).substr(open));
  return written;
}

std::string Report::Json(const std::string& failure) const {
  std::string text;
  (void)StreamJson(
      [&text](std::string_view piece) {
        text += piece;
        return Status();
      },
      failure);
  return text;
}

Status Report::WriteJson(const std::string& path, const std::string& failure) const {
  Result<std::unique_ptr<outputfile::Output>> file = outputfile::Output::Open(path);
  if (!file.ok()) return file.status();
  outputfile::Output& out = *file.value();
  Status written = StreamJson([&out](std::string_view piece) { return out.Write(piece); }, failure);
  return written.ok() ? out.Commit() : written;
}

Status Report::WriteHtml(const std::string& path, const std::string& failure) const {
  PageExtras extras;
  std::string page;
  {
    std::lock_guard lock(mutex_);
    extras.changes = changes_ ? &*changes_ : nullptr;
    std::map<std::string, size_t> codes;  // code → index in warnings_by_code
    auto count = [&](const std::string& code_text, size_t source, std::optional<uint64_t> line,
                     const std::string& message) {
      auto [at, added] = codes.try_emplace(code_text, extras.warnings_by_code.size());
      if (added) {
        extras.warnings_by_code.push_back(
            {{"codigo", code_text}, {"quantidade", 0}, {"primeiras", nlohmann::json::array()}});
      }
      nlohmann::json& code = extras.warnings_by_code[at->second];
      code["quantidade"] = code["quantidade"].get<uint64_t>() + 1;
      if (code["primeiras"].size() < 5) {
        code["primeiras"].push_back(
            {{"origem", sources_[source]},
             {"linha", line ? nlohmann::json(*line) : nlohmann::json(nullptr)},
             {"mensagem", message}});
      }
    };
    // The page holds counts and a few lines per code: the warnings are read from the spool once.
    (void)warnings_.ForEach([&](const SpooledWarning& r) {
      count(std::to_string(r.warning.code), r.source, r.line, r.warning.message);
      return Status();
    });
    for (const Faulted& f : faults_) count(f.fault.code, f.source, f.fault.line, f.fault.message);
    const passwd* user = ::getpwuid(::getuid());
    extras.who = user ? user->pw_name : std::to_string(::getuid());
    const std::time_t now = std::time(nullptr);
    char when[64];
    std::strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S %Z", std::localtime(&now));
    extras.when = when;
    if (!recent_runs_.empty()) {
      extras.history = nlohmann::json::parse(recent_runs_, nullptr, /*allow_exceptions=*/false);
    }
    // The page shows a few hundred of each list: the rest is never made JSON for it.
    page = HtmlPage(Layout(failure, kMostListedOnPage), extras);
  }
  Result<std::unique_ptr<outputfile::Output>> file = outputfile::Output::Open(path);
  if (!file.ok()) return file.status();
  Status written = file.value()->Write(page);
  return written.ok() ? file.value()->Commit() : written;
}

void Report::KeepRecentRuns() {
  std::lock_guard lock(mutex_);
  keep_recent_runs_ = true;
}

bool Report::keeps_recent_runs() const {
  std::lock_guard lock(mutex_);
  return keep_recent_runs_;
}

void Report::SetRecentRuns(std::string json_array) {
  std::lock_guard lock(mutex_);
  recent_runs_ = std::move(json_array);
}

void Report::KeepChangeRows() {
  std::lock_guard lock(mutex_);
  if (!change_rows_) change_rows_ = std::make_unique<ChangeRows>();
}

std::vector<Rejected> Report::Rejects() const {
  std::lock_guard lock(mutex_);
  std::vector<Rejected> rejects;
  (void)FeedRejects(
      [&](const Rejected& r) {
        rejects.push_back(r);
        return Status();
      },
      /*open_files=*/false);
  return rejects;
}

Status Report::WriteRejectsFile(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (!spool_failure_.ok()) return spool_failure_;
  return WriteRejectsFed(path, [this](const std::function<Status(const Rejected&)>& take) {
    return FeedRejects(take, /*open_files=*/true);
  });
}

Status Report::FeedRejects(const std::function<Status(const Rejected&)>& take,
                           bool open_files) const {
  // The lines the tool found faulty, by source in line order, go between the server's warnings of
  // the same file (after those of the same line). Each file has a bounded number of them, so they
  // are kept in memory while the warnings, which may be millions, are read back from disk.
  std::vector<std::vector<const Faulted*>> faults(sources_.size());
  for (const Faulted& f : faults_) faults[f.source].push_back(&f);
  std::vector<size_t> next(sources_.size(), 0);
  // The rows go by file: each file is opened again when its first row comes, and closed when the
  // next file's does. A file never kept, or no longer the one the server read, gives its error.
  std::optional<size_t> open_source;
  openfile::File open;
  auto fd_of = [&](size_t source) -> Result<int> {
    if (open_source != source) {
      open_source = source;
      open = kept_[source] ? openfile::File::OpenSame(sources_[source], *kept_[source])
                           : openfile::File();
      if (kept_[source] && !open.ok()) return open.error();
    }
    return open.fd();
  };
  auto take_from = [&](size_t source, Rejected row) -> Status {
    if (open_files) {
      Result<int> fd = fd_of(source);
      if (!fd.ok()) return fd.status();
      row.fd = fd.value();
    }
    return take(row);
  };
  auto fault_row = [&](const Faulted& f) {
    return Rejected{sources_[f.source], -1, f.fault.line, f.fault.lines, f.fault.code,
                    f.fault.message};
  };
  // Gives the faults of `source` before line `upto` (all of them without it).
  auto faults_of = [&](size_t source, std::optional<uint64_t> upto) {
    Status fed;
    std::vector<const Faulted*>& of = faults[source];
    while (fed.ok() && next[source] < of.size() &&
           (!upto || of[next[source]]->fault.line < *upto)) {
      const Faulted& f = *of[next[source]++];
      fed = take_from(f.source, fault_row(f));
    }
    return fed;
  };
  std::optional<size_t> current;
  Status fed = warnings_.ForEachByLine([&](const SpooledWarning& r) {
    if (current && *current != r.source) {
      Status rest = faults_of(*current, std::nullopt);
      if (!rest.ok()) return rest;
    }
    current = r.source;
    Status before = faults_of(r.source, *r.line);
    if (!before.ok()) return before;
    return take_from(r.source, {sources_[r.source], -1, *r.line, r.lines,
                                std::to_string(r.warning.code), r.warning.message});
  });
  if (fed.ok() && current) fed = faults_of(*current, std::nullopt);
  for (size_t source = 0; fed.ok() && source < faults.size(); ++source) {
    fed = faults_of(source, std::nullopt);
  }
  return fed;
}

void Finish(const Report& report, const Outputs& outputs, const std::string& failure) {
  stages::Stages::Timer writing = report.stages().Time("saidas");
  if (!outputs.rejects.empty()) {
    Status written = report.WriteRejectsFile(outputs.rejects);
    if (!written.ok()) logging::Log("linhas rejeitadas não gravadas: " + written.message());
  }
  if (!outputs.html.empty()) {
    Status written = report.WriteHtml(outputs.html, failure);
    if (!written.ok()) logging::Log("página do relatório não gravada: " + written.message());
  }
  if (!outputs.changes.empty() && report.change_rows()) {
    Status written = report.change_rows()->WriteTo(outputs.changes);
    if (!written.ok()) logging::Log("mudanças não gravadas: " + written.message());
  }
  if (!outputs.json.empty()) {
    Status written = report.WriteJson(outputs.json, failure);
    if (!written.ok()) logging::Log("relatório não gravado: " + written.message());
  }
  writing.Stop();
  // A run that failed before it read its delivery was set up wrong, and ends in its one line.
  const stages::Stages& spent = report.stages();
  if (spent.Began(kFirstStage) && (failure.empty() || spent.Began(kLookStage))) {
    logging::Log(spent.LargestLine());
  }
}

}  // namespace dosacor::report
