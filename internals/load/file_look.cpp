/*
 * Scans a delivery before the server reads it and turns the findings into load settings and
 * refusals. LookAt reads the whole file and LookAtStart only its beginning; both fill a FileLook,
 * from which the charset, the line end, the field counts and the refusal messages are derived.
 * When the file could not be read, `scanned` stays false, the settings fall back to defaults and
 * the refusals let the file through.
 */
#include "internals/load/file_look.h"

#include "internals/report/report.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::load {
namespace {

constexpr uint64_t kLinesCounted = 1000;

}  // namespace

std::string FileLook::charset() const {
  return scanned && scan.encoding == textscan::Encoding::kUtf8 ? "utf8mb4" : "latin1";
}

// A mixed file gets \n, which ends both kinds of line; the CR of a CR LF line then stays in its
// last field. The backslashes are doubled so that the SQL text holds the escape and not the
// control character.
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
  // A strict majority: 4 lines of 7 pass (8 > 7), 3 of 6 do not (6 > 6 fails).
  return it != scan.field_counts.end() && it->second * 2 > scan.records_counted;
}

std::optional<uint64_t> FileLook::CommonFields() const {
  std::optional<uint64_t> common;
  uint64_t most = 0;
  for (const auto& [fields, lines] : scan.field_counts) {
    // The strict > keeps the first count met on a tie, so the smallest wins only while
    // field_counts iterates in ascending order: 5 lines of 3 fields and 5 of 4 give 3.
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

FileLook LookAt(const openfile::File& file, bool enclosed, LoadPlan plan,
                std::vector<textscan::Layout> layouts) {
  textscan::Options options;
  options.enclosed = enclosed;
  options.layouts = std::move(layouts);
  options.counted_records = kLinesCounted;
  options.chunks = plan.parts;
  Result<textscan::Scan> scan = textscan::ScanFile(file, options);
  FileLook look;
  if (scan.ok()) {
    look.scanned = true;
    look.scan = std::move(scan.value());
  }
  look.connections = plan.connections;
  look.enclosed = enclosed;
  return look;
}

FileLook LookAtStart(const openfile::File& file, bool enclosed) {
  FileLook look;
  look.enclosed = enclosed;
  if (!file.ok()) return look;
  std::string start(64 * 1024, '\0');
  const ssize_t n = file.ReadAt(start.data(), start.size(), 0);
  if (n < 0) return look;
  start.resize(static_cast<size_t>(n));
  // Whole lines only: a character cut at the end would read as no UTF-8.
  if (static_cast<uint64_t>(n) < file.size()) {
    const size_t end = start.rfind('\n');
    // A block without any line break leaves nothing to scan, and the look then rests on empty
    // text.
    start.resize(end == std::string::npos ? 0 : end + 1);
  }
  textscan::Options options;
  options.enclosed = enclosed;
  textscan::Scanner scanner(options);
  scanner.Feed(start);
  look.scanned = true;
  look.scan = scanner.Finish();
  return look;
}

Status RefuseWide(const FileLook& look, const std::string& path) {
  if (!look.scanned || look.scan.wide == textscan::Wide::kNone) return Status();
  const char* name = look.scan.wide == textscan::Wide::kUtf32 ? "UTF-32" : "UTF-16";
  return Status::Input("o arquivo " + unicode::Quote(path) + " está em " + name +
                       "; exporte-o como CSV em UTF-8 ou latin1");
}

Status RefuseUnloadable(const FileLook& look, const std::string& path) {
  // Goes first because ASCII text in UTF-16 or UTF-32 has zero bytes in every character, and a
  // message about NUL bytes would hide the cause.
  Status wide = RefuseWide(look, path);
  if (!wide.ok() || !look.scanned) return wide;
  const textscan::Scan& scan = look.scan;
  const std::string file = "o arquivo " + unicode::Quote(path);
  if (scan.nul_line != 0) {
    return Status::Input(file + " tem bytes NUL, o primeiro na linha " +
                         std::to_string(scan.nul_line) + "; exporte-o de novo como texto");
  }
  if (scan.long_line != 0) {
    // substr(2) drops the leading "o ", so that the message reads "do arquivo".
    return Status::Input("a linha " + std::to_string(scan.long_line) + " do " + file.substr(2) +
                         " passa de 64 KiB; nenhuma linha de fórmula é tão longa");
  }
  if (scan.utf8_cut && scan.non_utf8_bytes == 0 && scan.utf8_characters > 0) {
    return Status::Input(file + " parece cortado: a linha " + std::to_string(scan.lines) +
                         " termina no meio de um caractere UTF-8");
  }
  // A character cut at the end counts as one stray byte. Three UTF-8 characters against a latin1
  // byte and a cut character are 3 > 2, refused as mixed; one against two latin1 bytes passes, as
  // latin1 text can hold a pair that reads as UTF-8.
  const uint64_t non_utf8 = scan.non_utf8_bytes + (scan.utf8_cut ? 1 : 0);
  if (non_utf8 > 0 && scan.utf8_characters > non_utf8) {
    const uint64_t line = scan.non_utf8_bytes > 0 ? scan.first_non_utf8_line : scan.lines;
    return Status::Input(file + " mistura UTF-8 e latin1: a linha " + std::to_string(line) +
                         " não é UTF-8 (a linha " + std::to_string(scan.first_utf8_line) +
                         " é); exporte-o inteiro em UTF-8 ou em latin1");
  }
  return Status();
}

bool FieldCountMatches(const FileLook& look, uint64_t expected) {
  if (!look.scanned) return true;
  auto it = look.scan.field_counts.find(expected);
  const uint64_t matching = it == look.scan.field_counts.end() ? 0 : it->second;
  // Half is enough here, unlike in Mostly: 3 matching lines of 6 give (6 - 3) * 2 <= 6. With no
  // line counted it is 0 <= 0, also true.
  return (look.scan.records_counted - matching) * 2 <= look.scan.records_counted;
}

std::optional<uint64_t> CommonOtherFields(const FileLook& look, uint64_t expected) {
  std::optional<uint64_t> common;
  uint64_t most = 0;
  for (const auto& [fields, lines] : look.scan.field_counts) {
    // With `expected` 4, 6 lines of 4 fields and 3 of 10 give 10, although 4 is the commoner
    // count.
    if (fields != expected && lines > most) {
      most = lines;
      common = fields;
    }
  }
  return common;
}

}  // namespace dosacor::load
