#ifndef DOSACOR_INTERNALS_REPORT_EVENTS_H_
#define DOSACOR_INTERNALS_REPORT_EVENTS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internals/report/changes.h"
#include "pkg/db/db.h"
#include "pkg/openfile/openfile.h"
#include "pkg/stages/stages.h"
#include "pkg/status/status.h"

namespace dosacor::report {

// How one file went into the server, from the LOAD's info ("Records: … Deleted: … Skipped: …
// Warnings: …") and its affected rows.
struct FileLoad {
  std::string path;
  uint64_t records = 0;  // lines read, header not counted
  uint64_t stored = 0;
  uint64_t deleted = 0;
  uint64_t skipped = 0;
  uint64_t warnings = 0;
  std::string charset = "latin1";  // the CHARACTER SET the file was loaded with
  std::string line_end = "LF";     // "LF", "CRLF", or "misto" for a file with both
  // Lines the tool found faulty, by code: "campos", "chave" and "valor".
  uint64_t wrong_fields = 0;
  uint64_t empty_keys = 0;
  uint64_t bad_amounts = 0;
  uint64_t size = 0;   // bytes read by the look before the load
  std::string sha256;  // of those bytes; empty when the file could not be read
};

// A line of a file that lost or garbled a field, as the tool itself found it before the load.
struct LineFault {
  uint64_t line = 1;   // the record's first line
  uint64_t lines = 1;  // how many lines the record takes
  std::string code;    // "campos", "chave" or "valor"
  std::string message;
};

// A server warning about a file, with the lines of the record it names, when it names one.
struct FileWarning {
  db::Warning warning;
  std::optional<uint64_t> line;  // the record's first line in the file
  uint64_t lines = 1;            // how many lines the record takes
};

// A warning of a statement that reads no file (Coral's forming), with the file and lines of the
// staged line it came from; an empty `path` when they are not known. `file` says which file that
// is, for the rejects to open it again.
struct StatementWarning {
  std::string path;
  std::optional<openfile::Identity> file;
  FileWarning warning;
};

// How the run ended, for the JSON report: the outcome's word (as the history's), the exit
// status, and for a failure its category ("entrada", "servidor", "ocupado", "limite",
// "parado"; empty for none).
struct Ending {
  std::string outcome;
  int exit_status = 0;
  std::string category;
};

// What the history keeps of the run: the files loaded, in order, with the warnings of each that
// name a line of it; the brand table's rows (the first table reported); the changes.
struct Summary {
  std::vector<FileLoad> files;
  std::vector<uint64_t> rejected;  // per file
  std::optional<uint64_t> rows_before, rows_after;
  std::optional<Changes> changes;
};

// Where a comparison puts each formula new, removed or changed, one row per colourant, as it finds
// them: the changes file (ChangeRows) for the driver.
class ChangeSink {
 public:
  virtual ~ChangeSink() = default;
  // A row of the changes file's fields in its header's order; the first error of keeping them,
  // given again by every call after it.
  virtual Status Add(const std::vector<std::string>& fields) = 0;
};

// What the stages of a run tell of it as it goes, and the little they read back: the one thing
// the loads, the checks, the comparison, the swap and the history know of the report. Report
// keeps it and writes it out, for the driver alone. Safe to use from several threads.
class Events {
 public:
  virtual ~Events() = default;

  // A file loaded, its warnings and its faulty lines (see Report::FileLoaded).
  virtual void FileLoaded(const FileLoad& load, std::vector<FileWarning> warnings, int fd = -1,
                          std::vector<LineFault> faults = {}) = 0;
  // The faulty lines of a file not loaded (see Report::LineFaults).
  virtual void LineFaults(const std::string& path, int fd, std::vector<LineFault> faults) = 0;
  // The warnings of a statement that reads no file (see Report::StatementWarnings).
  virtual void StatementWarnings(const std::string& what, uint64_t count,
                                 std::vector<StatementWarning> warnings) = 0;
  // A finding about the inputs: ok outside strict mode, the run's error in it (see
  // Report::Finding).
  virtual Status Finding(const std::string& text, bool strict) = 0;
  // A note about the run that never stops it.
  virtual void Note(const std::string& text) = 0;

  // From now on, the run's work table `work` is named as the brand table `table`.
  virtual void NameWorkTable(std::string work, std::string table) = 0;
  // What the new catalogue changes.
  virtual void ChangesFound(const Changes& changes) = 0;
  // Where a comparison puts each formula new, removed or changed; null for nowhere.
  virtual ChangeSink* change_rows() const = 0;
  // The brand table's rows before and after (see Report::TableReplaced).
  virtual void TableReplaced(const std::string& table, uint64_t before, uint64_t after,
                             bool validation = false) = 0;
  // The rows of a table the run leaves as it found them.
  virtual void TableKept(const std::string& table, uint64_t rows) = 0;
  // The triggers carried over to the new `table`.
  virtual void TriggersKept(const std::string& table, const std::vector<std::string>& names) = 0;

  // How the run ended, and the id of its row in the history.
  virtual void SetEnding(Ending ending) = 0;
  virtual void SetHistoryId(uint64_t id) = 0;
  // When the run began.
  virtual std::chrono::system_clock::time_point started() const = 0;
  // What the history keeps of the run so far.
  virtual Summary Summarize() const = 0;
  // Whether the brand's last runs are wanted, and them, as a JSON array.
  virtual bool keeps_recent_runs() const = 0;
  virtual void SetRecentRuns(std::string json_array) = 0;
  // The seconds of each stage of the run, for the JSON report's "etapas" and the log's last lines.
  virtual stages::Stages& stages() const = 0;
};

// The stage every run on the database begins with, in Events::stages(): what the server and the
// account allow, the brand's lock.
inline constexpr char kFirstStage[] = "verificacoes_e_trava";
// The stage that reads a delivery's files before they are sent.
inline constexpr char kLookStage[] = "leitura_e_hash";

}  // namespace dosacor::report

#endif  // DOSACOR_INTERNALS_REPORT_EVENTS_H_
