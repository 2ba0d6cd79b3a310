#include "internals/loader/checks.h"

#include "internals/loader/loader.h"
#include "pkg/logging/logging.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

constexpr unsigned kWarningsAsked = 10;
constexpr uint64_t kLinesCounted = 1000;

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

FileLook LookAt(const std::string& path, bool enclosed) {
  textscan::Options options;
  options.enclosed = enclosed;
  options.counted_records = kLinesCounted;
  Result<textscan::Scan> scan = textscan::ScanFile(path, options);
  FileLook look;
  if (scan.ok()) {
    look.scanned = true;
    look.scan = std::move(scan.value());
  }
  return look;
}

Status CheckFieldCount(const FileLook& look, std::string_view brand, uint64_t expected,
                       std::string_view layout) {
  if (!look.scanned || look.scan.records_counted == 0 || look.Mostly(expected)) return Status();
  return report::Current().Finding("o arquivo tem " + std::to_string(*look.CommonFields()) +
                                   " campos por linha; o layout da " + std::string(brand) +
                                   " tem " + std::string(layout));
}

Result<LoadedFile> LoadFile(const Deadline& ctx, db::Handle& db, const std::string& q,
                            const std::string& path, const FileLook& look) {
  Result<db::Outcome> outcome = db.ExecOutcome(ctx, q, path, kWarningsAsked);
  if (!outcome.ok()) return outcome.status();
  LoadedFile loaded;
  loaded.figures.path = path;
  report::ParseInfo(outcome.value().info, &loaded.figures);
  loaded.figures.stored = outcome.value().affected;
  loaded.figures.charset = look.charset();
  loaded.figures.line_end = look.line_end_label();
  loaded.warnings = std::move(outcome.value().warnings);
  return loaded;
}

// The server counts rows from the first one after the skipped header, which is line 2.
void ReportLoaded(const LoadedFile& loaded) {
  report::Current().FileLoaded(loaded.figures, loaded.warnings, 2);
}

Result<report::FileLoad> LoadReported(const Deadline& ctx, db::Handle& db, const std::string& q,
                                      const std::string& path, const FileLook& look) {
  Result<LoadedFile> loaded = LoadFile(ctx, db, q, path, look);
  if (!loaded.ok()) return loaded.status();
  ReportLoaded(loaded.value());
  return loaded.value().figures;
}

Status CheckLoadClean(const report::FileLoad& load) {
  if (!report::Current().strict()) return Status();
  if (load.warnings > 0) {
    return report::Current().Finding("o servidor deu " + std::to_string(load.warnings) +
                                     " avisos ao carregar " + unicode::Quote(load.path));
  }
  if (load.skipped > 0) {
    return report::Current().Finding(std::to_string(load.skipped) + " linhas de " +
                                     unicode::Quote(load.path) + " foram ignoradas");
  }
  return Status();
}

Status Conclude(SafeReload& reload, uint64_t rows) {
  if (rows == 0) {
    Status empty = report::Current().Finding("a importação não gerou nenhuma fórmula");
    if (!empty.ok()) return empty;
  }
  Result<uint64_t> before = reload.RowsBefore();
  if (!before.ok()) logging::Abort(before.status().message());
  Status swapped = reload.Swap();
  if (swapped.ok()) report::Current().TableReplaced(reload.table(), before.value(), rows);
  return swapped;
}

}  // namespace dosacor::loader
