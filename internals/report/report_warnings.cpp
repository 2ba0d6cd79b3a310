/*
 * Takes the warnings the database server gives for a file load or for a later statement and turns
 * them into log lines, spooled records and, where the server kept fewer than it counted, a
 * finding. Both entry points lock mutex_, give each origin an index through Source, pass the
 * warnings one by one to Record and hand full batches to Spool. Record, Spool and NoteLost take no
 * lock themselves, so they must run while the caller holds it.
 */
#include <utility>

#include "internals/report/report.h"
#include "pkg/logging/logging.h"
#include "pkg/plural/plural.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::report {

namespace {

// Counted over the whole run: shown_ carries over from one load or statement to the next. Warnings
// past the limit still go to the spool.
constexpr size_t kWarningsShown = 10;
// Warnings go to the spool this many at a time, so that a statement's tens of thousands are never
// held twice.
constexpr size_t kSpoolBatch = 4096;

std::string Describe(const db::Warning& w) {
  return w.level + " " + std::to_string(w.code) + ": " + w.message;
}

}  // namespace

void Report::FileLoaded(const FileLoad& load, std::vector<FileWarning> warnings, int fd,
                        std::vector<LineFault> faults) {
  std::lock_guard lock(mutex_);
  files_.push_back(load);
  std::string line = "arquivo " + unicode::Quote(load.path) + ": lidas " +
                     std::to_string(load.records) + ", gravadas " + std::to_string(load.stored) +
                     ", ignoradas " + std::to_string(load.skipped) + ", avisos " +
                     std::to_string(load.warnings);
  // Only what departs from latin1, LF and zero faults is appended, so an ordinary file's line ends
  // with its warning count.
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
    // The exchange hands over the full batch and leaves an empty one to fill. Record adds one
    // entry per call, so the size can't jump past the equality test.
    if (batch.size() == kSpoolBatch) Spool(std::exchange(batch, {}));
  }
  Spool(std::move(batch));
  // Read before the vector is emptied; the loop moved from the elements but left their number
  // unchanged.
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
    // Without both a path and a line the warning is filed under the statement. This is settled
    // before the warning is moved into Record.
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

// Shows the first warnings of the run as they come, the file's line or the statement named.
void Report::Record(size_t source, bool forming, FileWarning warning, const std::string& what,
                    std::vector<SpooledWarning>* batch) {
  // The server names the table a value went into: the work table, a name of the run's own.
  std::string& message = warning.warning.message;
  // An empty work table name would match at every position, hence the npos start. The search
  // resumes after the inserted name, so the loop ends even if the brand table's name contains the
  // work table's.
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
    // Must come before the push below, which moves the warning's text away.
    logging::Log("aviso " + std::to_string(++shown_) + ": " + place + ": " +
                 Describe(warning.warning));
  }
  batch->push_back({static_cast<uint32_t>(source), forming, warning.line, warning.lines,
                    std::move(warning.warning)});
}

void Report::Spool(std::vector<SpooledWarning> batch) {
  Status spooled = warnings_.Add(std::move(batch));
  // A failed write stops nothing here; the first error stays in spool_failure_ and later ones
  // don't replace it.
  if (!spooled.ok() && spool_failure_.ok()) spool_failure_ = spooled;
}

// The server keeps at most max_error_count warnings of a statement: the lines of the others are
// lost.
void Report::NoteLost(const std::string& where, uint64_t count, size_t kept) {
  // Also keeps the unsigned subtraction below from wrapping. With 12 counted and 10 kept, 2 are
  // lost and the plural text is used; with 11 counted, the singular.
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

}  // namespace dosacor::report
