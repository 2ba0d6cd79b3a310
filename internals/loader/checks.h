#ifndef DOSACOR_INTERNALS_LOADER_CHECKS_H_
#define DOSACOR_INTERNALS_LOADER_CHECKS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/loader/formula_table.h"
#include "internals/loader/options.h"
#include "internals/report/report.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"
#include "pkg/textscan/textscan.h"

namespace dosacor::loader {

// What a brand file looks like, read once before the server reads it.
struct FileLook {
  // False when the file could not be read; it is then loaded as latin1 with LF line ends, and the
  // load statement meets the failure itself.
  bool scanned = false;
  textscan::Scan scan;
  unsigned connections = 1;

  // "utf8mb4" for a file that is valid UTF-8 holding at least one multi-byte character, else
  // "latin1".
  std::string charset() const;
  // The LINES TERMINATED BY literal: "\\r\\n" only when every line of the file ends in CR LF.
  std::string line_end_literal() const;
  // "LF", "CRLF" or "misto", for the report.
  std::string line_end_label() const;
  // Whether more than half of the counted data lines have `fields` fields.
  bool Mostly(uint64_t fields) const;
  // The field count most of the counted lines share (the smallest on a tie); nullopt with none.
  std::optional<uint64_t> CommonFields() const;
};

// How a file is loaded: cut into `parts`, which `connections` connections load side by side, one
// part at a time each, every part its own transaction.
struct LoadPlan {
  unsigned parts = 1;
  unsigned connections = 1;
};

// The plan for the file at `path`: `connections` when set (not 0), or else one per 32 MiB, at most
// 4 and at most the server's processors (@@thread_pool_size, which the server sets from them);
// parts as many as connections, and on a Galera node enough that no part's rows come near the
// largest write set the cluster replicates. One of each for a file it cannot size.
LoadPlan PlanFor(const Deadline& ctx, db::Handle& db, const std::string& path,
                 unsigned connections);

// How many connections take a run's many small statements side by side (Coral's files and its
// forming): `connections` when set (not 0), or else the server's processors, at most 4; 1 on a
// Galera node, where every statement is replicated in turn anyway.
unsigned SideBySide(const Deadline& ctx, db::Handle& db, unsigned connections);

// Runs job(i, on) for every i below `count`, on `connections` connections (`db` and workers of
// it) side by side: each connection takes the next i until none is left, so that the jobs start
// in order. Once a job returns false no further job starts. Returns when every job started has
// ended.
void WorkQueue(db::Handle& db, unsigned connections, size_t count,
               const std::function<bool(size_t i, db::Handle& on)>& job);

// How many pieces a statement over `bytes` of staged lines is split into on a Galera node so that
// each piece's write set stays well below the cluster's limit; 1 elsewhere.
unsigned WriteSetPieces(const Deadline& ctx, db::Handle& db, uint64_t bytes);

// Reads the file at `path` once: encoding, line ends, the fields of its first 1,000 data lines
// (honouring double quotes when `enclosed`) and where to cut it into the plan's parts.
FileLook LookAt(const std::string& path, bool enclosed, LoadPlan plan = {});

// Whether most counted lines have `expected` fields; true when no line was counted.
bool FieldCountMatches(const FileLook& look, uint64_t expected);

// A finding when most counted lines do not have `expected` fields ("o arquivo tem 11 campos por
// linha; o layout da Iquine tem 10"); ok when they do or when no line was counted. `layout`
// names the expected count in the message ("10", "11 ou 9").
Status CheckFieldCount(const FileLook& look, std::string_view brand, uint64_t expected,
                       std::string_view layout, bool strict);

// A file's figures, with the first warnings of each statement that loaded it.
struct LoadedFile {
  report::FileLoad figures;
  std::vector<report::FileWarning> warnings;
};

// The load statement of a file for a part of it: `ignore_lines` is 1 for the part that starts the
// file (its header), 0 for the others.
using StatementFor = std::function<std::string(int ignore_lines)>;

// Loads the file at `path`: with one statement, or with one per part of `look`, taken in turn by
// `look.connections` connections (`db` and workers of it) side by side, each its own transaction.
// The first failure, in the file's order, is the result, the client's error unchanged; the others'
// rows then stay in the work table, which the caller drops with the run.
Result<LoadedFile> LoadFile(const Deadline& ctx, db::Handle& db, const StatementFor& statement,
                            const std::string& path, const FileLook& look);

// Reports a load: its figures, encoding and line end, and its warnings with their lines in the
// file.
void ReportLoaded(const LoadedFile& loaded);

// LoadFile, then ReportLoaded when it succeeded.
Result<report::FileLoad> LoadReported(const Deadline& ctx, db::Handle& db,
                                      const StatementFor& statement, const std::string& path,
                                      const FileLook& look);

// In strict mode, the error for a load that raised warnings or skipped lines; else ok.
Status CheckLoadClean(const report::FileLoad& load, bool strict);

// The end of every reload: `rows` new rows are in the work table. A finding when there are none,
// then the swap, then the report line of the table (rows before and after).
Status Conclude(SafeReload& reload, uint64_t rows, const RunOptions& options);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CHECKS_H_
