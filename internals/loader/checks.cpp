#include "internals/loader/checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include "internals/loader/loader.h"
#include "internals/loader/server_rules.h"
#include "pkg/logging/logging.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

constexpr unsigned kWarningsAsked = 10;
constexpr uint64_t kLinesCounted = 1000;
// Below this a second connection costs more than it saves.
constexpr uint64_t kBytesPerConnection = 32ull << 20;
constexpr uint64_t kMostConnections = 4;

uint64_t server_processors = 0;  // asked once per run

}  // namespace

std::string FileLook::charset() const {
  return scanned && scan.encoding == textscan::Encoding::kUtf8 ? "utf8mb4" : "latin1";
}

std::string FileLook::line_end_literal() const {
  return scanned && scan.line_ends == textscan::LineEnds::kCrLf ? "\\r\\n" : "\\n";
}

std::string FileLook::line_end_label() const {
  if (!scanned) return "LF";
  switch (scan.line_ends) {
    case textscan::LineEnds::kCrLf:
      return "CRLF";
    case textscan::LineEnds::kMixed:
      return "misto";
    default:
      return "LF";
  }
}

bool FileLook::Mostly(uint64_t fields) const {
  if (!scanned) return false;
  auto it = scan.field_counts.find(fields);
  return it != scan.field_counts.end() && it->second * 2 > scan.records_counted;
}

std::optional<uint64_t> FileLook::CommonFields() const {
  std::optional<uint64_t> common;
  uint64_t most = 0;
  for (const auto& [fields, lines] : scan.field_counts) {
    if (lines > most) {
      most = lines;
      common = fields;
    }
  }
  return common;
}

FileLook LookAt(const std::string& path, bool enclosed, LoadPlan plan) {
  textscan::Options options;
  options.enclosed = enclosed;
  options.counted_records = kLinesCounted;
  options.chunks = plan.parts;
  Result<textscan::Scan> scan = textscan::ScanFile(path, options);
  FileLook look;
  if (scan.ok()) {
    look.scanned = true;
    look.scan = std::move(scan.value());
  }
  look.connections = plan.connections;
  return look;
}

bool FieldCountMatches(const FileLook& look, uint64_t expected) {
  return !look.scanned || look.scan.records_counted == 0 || look.Mostly(expected);
}

Status CheckFieldCount(const FileLook& look, std::string_view brand, uint64_t expected,
                       std::string_view layout, bool strict) {
  if (FieldCountMatches(look, expected)) return Status();
  return report::Current().Finding("o arquivo tem " + std::to_string(*look.CommonFields()) +
                                   " campos por linha; o layout da " + std::string(brand) +
                                   " tem " + std::string(layout),
                                   strict);
}

unsigned WriteSetPieces(const Deadline& ctx, db::Handle& db, uint64_t bytes) {
  const uint64_t limit = RulesOf(ctx, db).max_write_set;
  if (limit == 0) return 1;
  // A row takes more room in a write set than in the file: aim at a quarter of the limit.
  const uint64_t per_piece = std::max<uint64_t>(limit / 4, 1);
  return static_cast<unsigned>(std::max<uint64_t>(1, (bytes + per_piece - 1) / per_piece));
}

namespace {

// The server's processors (@@thread_pool_size, which the server sets from them), asked once per
// run; 1 when it cannot tell.
uint64_t ServerProcessors(const Deadline& ctx, db::Handle& db) {
  if (server_processors == 0) {
    Result<std::optional<std::string>> processors = db.QueryValue(ctx, "SELECT @@thread_pool_size");
    server_processors =
        processors.ok() ? std::max(1, std::atoi(processors.value().value_or("1").c_str())) : 1;
  }
  return server_processors;
}

}  // namespace

LoadPlan PlanFor(const Deadline& ctx, db::Handle& db, const std::string& path,
                 unsigned connections) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  LoadPlan plan;
  if (connections > 0) {
    plan.connections = connections;
  } else if (size / kBytesPerConnection >= 2) {
    plan.connections = static_cast<unsigned>(std::min<uint64_t>(
        {size / kBytesPerConnection, kMostConnections, ServerProcessors(ctx, db)}));
  }
  plan.parts = std::max(plan.connections, WriteSetPieces(ctx, db, size));
  return plan;
}

unsigned SideBySide(const Deadline& ctx, db::Handle& db, unsigned connections) {
  if (RulesOf(ctx, db).galera) return 1;
  if (connections > 0) return connections;
  return static_cast<unsigned>(std::min<uint64_t>(kMostConnections, ServerProcessors(ctx, db)));
}

void WorkQueue(db::Handle& db, unsigned connections, size_t count,
               const std::function<bool(size_t i, db::Handle& on)>& job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex thrown_mu;
  std::exception_ptr thrown;  // the first, rethrown on the caller's thread
  auto work = [&](db::Handle& on) {
    try {
      for (size_t i; !failed.load() && (i = next.fetch_add(1)) < count;) {
        if (!job(i, on)) failed.store(true);
      }
    } catch (...) {
      failed.store(true);
      std::lock_guard<std::mutex> lock(thrown_mu);
      if (!thrown) thrown = std::current_exception();
    }
  };
  const size_t side = std::min<size_t>(std::max(1u, connections), count);
  std::vector<std::unique_ptr<db::Handle>> workers;
  std::vector<std::thread> threads;
  for (size_t c = 1; c < side; ++c) {
    workers.push_back(db.Worker());
    threads.emplace_back(work, std::ref(*workers.back()));
  }
  work(db);
  for (std::thread& t : threads) t.join();
  if (thrown) std::rethrow_exception(thrown);
}

Result<LoadedFile> LoadFile(const Deadline& ctx, db::Handle& db, const StatementFor& statement,
                            const std::string& path, const FileLook& look) {
  std::vector<textscan::Chunk> chunks = {textscan::Chunk{0, UINT64_MAX, 1}};
  if (look.scanned && look.scan.chunks.size() > 1) chunks = look.scan.chunks;
  struct Part {
    Status status;
    db::Outcome outcome;
  };
  std::vector<Part> parts(chunks.size());
  WorkQueue(db, look.connections, chunks.size(), [&](size_t i, db::Handle& on) {
    Result<db::Outcome> done = on.ExecOutcome(ctx, statement(i == 0 ? 1 : 0), path, kWarningsAsked,
                                              db::FilePart{chunks[i].begin, chunks[i].end});
    if (!done.ok()) {
      parts[i].status = done.status();
      return false;
    }
    parts[i].outcome = std::move(done.value());
    return true;
  });

  LoadedFile loaded;
  loaded.figures.path = path;
  loaded.figures.charset = look.charset();
  loaded.figures.line_end = look.line_end_label();
  uint64_t records_before = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parts[i].status.ok()) return parts[i].status;
    report::FileLoad figures;
    report::ParseInfo(parts[i].outcome.info, &figures);
    // The server numbers a part's rows from 1: after the header and the rows of the parts before
    // it, the row is the file's line, as long as no field holds a line feed.
    for (db::Warning& w : parts[i].outcome.warnings) {
      std::optional<uint64_t> row = report::RowOf(w.message);
      std::optional<uint64_t> line;
      if (row) line = 1 + records_before + *row;
      loaded.warnings.push_back({std::move(w), line});
    }
    records_before += figures.records;
    loaded.figures.records += figures.records;
    loaded.figures.deleted += figures.deleted;
    loaded.figures.skipped += figures.skipped;
    loaded.figures.warnings += figures.warnings;
    loaded.figures.stored += parts[i].outcome.affected;
  }
  return loaded;
}

void ReportLoaded(const LoadedFile& loaded) {
  report::Current().FileLoaded(loaded.figures, loaded.warnings);
}

Result<report::FileLoad> LoadReported(const Deadline& ctx, db::Handle& db,
                                      const StatementFor& statement, const std::string& path,
                                      const FileLook& look) {
  Result<LoadedFile> loaded = LoadFile(ctx, db, statement, path, look);
  if (!loaded.ok()) return loaded.status();
  ReportLoaded(loaded.value());
  return loaded.value().figures;
}

Status CheckLoadClean(const report::FileLoad& load, bool strict) {
  if (!strict) return Status();
  if (load.warnings > 0) {
    return report::Current().Finding("o servidor deu " + std::to_string(load.warnings) +
                                         " avisos ao carregar " + unicode::Quote(load.path),
                                     strict);
  }
  if (load.skipped > 0) {
    return report::Current().Finding(
        std::to_string(load.skipped) + " linhas de " + unicode::Quote(load.path) + " foram ignoradas",
        strict);
  }
  return Status();
}

Status Conclude(SafeReload& reload, uint64_t rows, const RunOptions& options) {
  if (rows == 0) {
    Status empty =
        report::Current().Finding("a importação não gerou nenhuma fórmula", options.strict);
    if (!empty.ok()) return empty;
  }
  uint64_t before = 0;
  Status swapped = reload.Swap(rows, &before);
  if (swapped.ok()) report::Current().TableReplaced(reload.table(), before, rows);
  return swapped;
}

}  // namespace dosacor::loader
