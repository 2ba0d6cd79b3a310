#include "internals/load/file_look.h"

#include "internals/report/report.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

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

textscan::Lines FileLook::LinesOf(uint64_t record) const {
  return scanned ? textscan::LinesOf(scan, record) : textscan::Lines{record + 1, 1};
}

FileLook LookAt(const openfile::File& file, bool enclosed, LoadPlan plan) {
  textscan::Options options;
  options.enclosed = enclosed;
  options.counted_records = kLinesCounted;
  options.chunks = plan.parts;
  Result<textscan::Scan> scan = textscan::ScanFile(file, options);
  FileLook look;
  if (scan.ok()) {
    look.scanned = true;
    look.scan = std::move(scan.value());
  }
  look.connections = plan.connections;
  return look;
}

Status RefuseWide(const FileLook& look, const std::string& path) {
  if (!look.scanned || look.scan.wide == textscan::Wide::kNone) return Status();
  const char* name = look.scan.wide == textscan::Wide::kUtf32 ? "UTF-32" : "UTF-16";
  return Status::Error("o arquivo " + unicode::Quote(path) + " está em " + name +
                       "; exporte-o como CSV em UTF-8 ou latin1");
}

bool FieldCountMatches(const FileLook& look, uint64_t expected) {
  return !look.scanned || look.scan.records_counted == 0 || look.Mostly(expected);
}

}  // namespace dosacor::loader
