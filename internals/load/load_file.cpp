#include "internals/load/load_file.h"

#include <climits>

#include "internals/load/work_queue.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {

Result<LoadedFile> LoadFile(const Deadline& ctx, db::Handle& db, const StatementFor& statement,
                            const openfile::File& file, const FileLook& look) {
  if (!file.ok()) return file.error();
  std::vector<textscan::Chunk> chunks = {textscan::Chunk{0, UINT64_MAX, 1}};
  if (look.scanned && look.scan.chunks.size() > 1) chunks = look.scan.chunks;
  struct Part {
    Status status;
    db::Outcome outcome;
  };
  std::vector<Part> parts(chunks.size());
  WorkQueue(db, look.connections, chunks.size(), [&](size_t i, db::Handle& on) {
    Result<db::Outcome> done =
        on.ExecOutcome(ctx, statement(i == 0 ? 1 : 0), &file, db::kMostWarningsKept,
                       db::FilePart{chunks[i].begin, chunks[i].end});
    if (!done.ok()) {
      parts[i].status = done.status();
      return false;
    }
    parts[i].outcome = std::move(done.value());
    return true;
  });

  LoadedFile loaded;
  loaded.figures.path = file.path();
  loaded.fd = file.fd();
  loaded.figures.charset = look.charset();
  loaded.figures.line_end = look.line_end_label();
  if (look.scanned) {
    loaded.figures.size = look.scan.bytes;
    loaded.figures.sha256 = look.scan.sha256;
  }
  uint64_t records_before = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].status.ok()) return parts[i].status;
    report::FileLoad figures;
    report::ParseInfo(parts[i].outcome.info, &figures);
    // The server numbers a part's records from 1: after the records of the parts before it, the
    // row is the file's data record, whose lines the look found.
    for (db::Warning& w : parts[i].outcome.warnings) {
      report::FileWarning located{std::move(w), std::nullopt, 1};
      if (std::optional<uint64_t> row = report::RowOf(located.warning.message)) {
        textscan::Lines lines = look.LinesOf(records_before + *row);
        located.line = lines.first;
        located.lines = lines.count;
      }
      loaded.warnings.push_back(std::move(located));
    }
    parts[i].outcome.warnings = {};
    records_before += figures.records;
    loaded.figures.records += figures.records;
    loaded.figures.deleted += figures.deleted;
    loaded.figures.skipped += figures.skipped;
    loaded.figures.warnings += figures.warnings;
    loaded.figures.stored += parts[i].outcome.affected;
  }
  return loaded;
}

void ReportLoaded(report::Report& report, LoadedFile& loaded,
                  std::vector<report::LineFault> faults) {
  SettleFaults(faults, loaded.warnings, loaded.figures);
  report.FileLoaded(loaded.figures, std::move(loaded.warnings), loaded.fd, std::move(faults));
}

Result<report::FileLoad> LoadReported(report::Report& report, const Deadline& ctx, db::Handle& db,
                                      const StatementFor& statement, const openfile::File& file,
                                      const FileLook& look, std::vector<report::LineFault> faults) {
  Result<LoadedFile> loaded = LoadFile(ctx, db, statement, file, look);
  if (!loaded.ok()) return loaded.status();
  ReportLoaded(report, loaded.value(), std::move(faults));
  return loaded.value().figures;
}

}  // namespace dosacor::loader
