#include "internals/report/report.h"

#include <utility>

#include "pkg/logging/logging.h"
#include "pkg/plural/plural.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::report {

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

void Report::NameWorkTable(std::string work, std::string table) {
  std::lock_guard lock(mutex_);
  work_table_ = std::move(work);
  brand_table_ = std::move(table);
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

}  // namespace dosacor::report
