#ifndef DOSACOR_INTERNALS_REPORT_REPORT_H_
#define DOSACOR_INTERNALS_REPORT_REPORT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/report/change_rows.h"
#include "internals/report/changes.h"
#include "internals/report/events.h"
#include "internals/report/rejects.h"
#include "internals/report/warning_spool.h"
#include "pkg/db/db.h"
#include "pkg/openfile/openfile.h"
#include "pkg/stages/stages.h"
#include "pkg/status/status.h"

namespace dosacor::report {

// What one run did, for its operator. Safe to use from several threads. Report lines are logged as
// things happen, in a fixed shape that a script can read; the whole can also be written as JSON. In
// strict mode every finding is an error instead of a line.
class Report : public Events {
 public:
  Report();
  ~Report() override;

  // The machine as typed, and whether the run is strict, for the JSON report.
  void SetRun(std::string machine, bool strict);
  // What the run does, for the JSON report: "importacao" (the default), "validacao" or "reversao".
  void SetOperation(std::string operation);
  // The database and the server ("host:port") the run works on.
  void SetPlace(std::string database, std::string server);
  // From now on, a warning whose message names `work`, the run's own work table, names the brand
  // table `table` instead, in the lines, the JSON report and the rejects file alike.
  void NameWorkTable(std::string work, std::string table) override;

  // Logs and records a loaded file: `arquivo "<path>": lidas R, gravadas S, ignoradas K,
  // avisos W` with ", codificação <charset>" and ", fim de linha <kind>" when not latin1 and LF;
  // then the file's warnings while the run has shown fewer than 10. Records every warning in
  // `warnings`, the ones the server kept; when it raised more (W), a note says how many were lost.
  // `fd` is the file loaded, still open, which KeepWarnedFiles keeps. The line adds ", campos
  // errados N", ", chaves vazias N" and ", valores inválidos N" for the counts of `load` that are
  // not 0, and `faults` are recorded as LineFaults records them.
  void FileLoaded(const FileLoad& load, std::vector<FileWarning> warnings, int fd = -1,
                  std::vector<LineFault> faults = {}) override;

  // Records the faulty lines of the file `path` (open as `fd`, kept as a warned file is) for the
  // JSON report's "linhas_rejeitadas" and the rejects file.
  void LineFaults(const std::string& path, int fd, std::vector<LineFault> faults) override;

  // Records the warnings of a statement that reads no file, `what` ("formação das fórmulas da
  // Coral"): `count` raised, `warnings` the ones the server kept, shown like a file's with the
  // file line they came from, or as having none; a note says how many were lost.
  void StatementWarnings(const std::string& what, uint64_t count,
                         std::vector<StatementWarning> warnings) override;

  // A finding about the inputs (layout, duplicates, a file skipped). Outside strict mode it is
  // logged as "atenção: <text>" and the run goes on (ok); in strict mode it is the run's error,
  // "modo estrito: <text>".
  Status Finding(const std::string& text, bool strict) override;

  // A note about the run rather than the delivery (a swap's wait, the history), which never
  // stops it, strict or not: logged as "atenção: <text>", kept in the JSON report's "notas".
  void Note(const std::string& text) override;

  // Logs and records the brand table's rows before and after the run, where, and how long the
  // run took; adds "ATENÇÃO: …" when a table that held rows is left with none, and the count of
  // warnings not shown. For a `validation`, which swaps nothing, `after` is what the import would
  // have left: "tabela <table>: <after> linhas na validação, <before> mantidas; …", and "ATENÇÃO:
  // a tabela <table> tem <n> linhas e ficaria vazia".
  void TableReplaced(const std::string& table, uint64_t before, uint64_t after,
                     bool validation = false) override;

  // Records the rows of `table`, which the run leaves as it found them, without a log line: the
  // JSON report's "tabelas" of a run that failed before TableReplaced.
  void TableKept(const std::string& table, uint64_t rows) override;

  using Ending = report::Ending;
  void SetEnding(Ending ending) override;
  // The id of the run's row in the history, once written.
  void SetHistoryId(uint64_t id) override;
  // When SetRun was told of the run (else when the report was made).
  std::chrono::system_clock::time_point started() const override;
  stages::Stages& stages() const override { return stages_; }

  using Summary = report::Summary;
  Summary Summarize() const override;

  // Logs and records what the new catalogue changes (see ChangeLines), for the JSON report's
  // "mudancas".
  void ChangesFound(const Changes& changes) override;

  // Logs and records the triggers carried over to the new `table`: "gatilhos mantidos em
  // <table>: <names quoted>".
  void TriggersKept(const std::string& table, const std::vector<std::string>& names) override;

  // Takes the JSON report piece by piece; an error stops the writing.
  using JsonWriter = std::function<Status(std::string_view piece)>;

  // The whole report as JSON; `failure` is the run's error text, empty on success.
  std::string Json(const std::string& failure) const;

  // Json(failure) handed to `write` in pieces, the warnings one at a time, so that their number
  // never weighs on memory twice; the first error of `write`.
  Status StreamJson(const JsonWriter& write, const std::string& failure) const;

  // Writes Json(failure) to `path` as an outputfile::Output: a file of its own, whole or not at
  // all, never through anything planted beside `path` or at it; or standard output ("-"), a device
  // or a FIFO, written into as it is. Gives the system's error, with nothing left behind.
  Status WriteJson(const std::string& path, const std::string& failure) const;

  // Writes the run as one HTML page (HtmlPage) to `path`, as an atomicfile::Replacement.
  Status WriteHtml(const std::string& path, const std::string& failure) const;

  // From now on, keeps which file (device and inode) each file that gets a warning on one of its
  // lines is, so that the lines can be read back from the file the server read: the rejects open
  // it again by its path, one file at a time, and refuse it if it is another file by then
  // (openfile::File::OpenSame). No descriptor is held meanwhile, whatever the files' number.
  void KeepWarnedFiles();

  // From now on, keeps every formula new, removed or changed that a comparison finds, for the
  // changes file: change_rows() is no longer null.
  void KeepChangeRows();
  ChangeRows* change_rows() const override { return change_rows_.get(); }

  // From now on, wants the brand's last runs for the HTML page: keeps_recent_runs() is true, and
  // whoever ends the run's history hands them over with SetRecentRuns.
  void KeepRecentRuns();
  bool keeps_recent_runs() const override;
  // The brand's last runs, oldest first, as a JSON array of {"quando", "operacao", "resultado",
  // "linhas", "mudancas"}.
  void SetRecentRuns(std::string json_array) override;

  // Every warning recorded with a file line, for the rejects file, by file (in the order of each
  // file's first such warning) and then by line, then every faulty line the tool found; each names
  // no open file (fd -1): WriteRejectsFile opens each file again as it comes to it.
  std::vector<Rejected> Rejects() const;

  // WriteRejects(path, …) of Rejects() without holding them: read back from disk as written.
  Status WriteRejectsFile(const std::string& path) const;

 private:
  struct Table {
    std::string name;
    uint64_t before = 0, after = 0;
  };
  // The document without its warnings, whose array stays empty; under mutex_.
  // With `most_listed`, the files, rejected lines and subtotals hold at most that many items, and
  // "arquivos_total" and "mudancas"."por_produto_base_total" how many there were.
  nlohmann::json Layout(const std::string& failure,
                        size_t most_listed = std::numeric_limits<size_t>::max()) const;
  size_t Source(const std::string& name);
  void Keep(size_t source, int fd);
  void Keep(size_t source, const std::optional<openfile::Identity>& file);
  void RecordFaults(size_t source, int fd, std::vector<LineFault> faults);
  // Hands every rejected line to `take` in the rejects file's order; the first error of `take`.
  // With `open_files`, each row's fd is its file opened again, open while its rows are taken.
  Status FeedRejects(const std::function<Status(const Rejected&)>& take, bool open_files) const;
  // Shows the warning while fewer than 10 were, and adds it to `batch`.
  void Record(size_t source, bool forming, FileWarning warning, const std::string& what,
              std::vector<SpooledWarning>* batch);
  void Spool(std::vector<SpooledWarning> batch);
  void NoteLost(const std::string& where, uint64_t count, size_t kept);
  double Seconds() const;

  std::string machine_, database_, server_, operation_ = "importacao";
  std::string work_table_, brand_table_;  // see NameWorkTable
  bool strict_ = false;
  std::chrono::steady_clock::time_point start_;
  std::vector<FileLoad> files_;
  // Where warnings came from: files' paths and statements' descriptions, each once.
  std::vector<std::string> sources_;
  std::map<std::string, size_t> source_index_;
  bool keep_files_ = false;
  std::vector<std::optional<openfile::Identity>> kept_;  // by source
  // Every warning, on disk: a run may raise millions. The first failure to keep one is the JSON's
  // and the rejects file's error.
  WarningSpool warnings_;
  Status spool_failure_;
  struct Faulted {
    size_t source;
    LineFault fault;
  };
  std::vector<Faulted> faults_;
  size_t shown_ = 0;
  uint64_t warning_total_ = 0;
  uint64_t warnings_lost_ = 0;  // raised beyond what the server kept
  std::vector<std::string> findings_;
  std::vector<std::string> notes_;
  std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::optional<Ending> ending_;
  std::optional<uint64_t> history_id_;
  std::vector<Table> tables_;
  std::vector<std::string> triggers_;
  std::optional<Changes> changes_;
  std::unique_ptr<ChangeRows> change_rows_;
  bool keep_recent_runs_ = false;
  std::string recent_runs_;  // JSON, empty for none
  mutable stages::Stages stages_;
  // A stop on another thread may read the report while the run's thread adds to it.
  mutable std::mutex mutex_;
};

// Where a run's report files go; an empty path for nowhere.
struct Outputs {
  std::string json;     // the JSON report
  std::string rejects;  // the rejects file (WriteRejects)
  std::string changes;  // the changes file (ChangeRows)
  std::string html;     // the HTML page (Report::WriteHtml)
};

// Before the run reads anything: refuses an output of `outputs` that names one of the delivery's
// `files` or lies in one of its `folders`, with outputfile::RefuseInput's message for the first
// such option.
Status RefuseInputs(const Outputs& outputs, const std::vector<std::string>& files,
                    const std::vector<std::string>& folders);

// Before anything is read: refuses an output of `outputs` at whose name lies a link, someone
// else's FIFO or device, a block device or a socket, with outputfile::RefuseUnsafe's message for
// the first such option.
Status RefuseUnsafe(const Outputs& outputs);

// Refuses two outputs of `outputs` that name the same file (outputfile::RefuseSame), an option
// error.
Status RefuseShared(const Outputs& outputs);

// At the run's end, success (an empty `failure`) or not: writes `report`'s JSON and rejects files
// where `outputs` name them, the JSON last so that it holds the time the others took, then logs
// the run's largest stages, unless it failed before it read its delivery. A file that cannot be
// written is said in a log line; the run's outcome stays as it is. For the rejects file, `report`
// must have been told KeepWarnedFiles before the loads, and for the changes file KeepChangeRows
// before the comparison.
void Finish(const Report& report, const Outputs& outputs, const std::string& failure);

}  // namespace dosacor::report

#endif  // DOSACOR_INTERNALS_REPORT_REPORT_H_
