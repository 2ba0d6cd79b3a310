// The cuts for a parallel load: the chunks rebuild the file exactly, every inner cut lies at a
// record end of the slow reading after the first data record, each chunk knows its first line,
// every record of the slow reading is placed on its own lines, and no scan result depends on how
// the input was split into pieces.
#include <algorithm>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/textscan_input.h"

namespace {

// Piece lengths drawn from the input itself, so that a crash replays the same split.
dosacor::textscan::Scan ScanInPieces(const dosacor::fuzz::ScanInput& input) {
  dosacor::textscan::Scanner scanner(input.options);
  uint32_t state = 2166136261u;
  for (char c : input.file) state = (state ^ static_cast<uint8_t>(c)) * 16777619u;
  std::string_view rest = input.file;
  while (!rest.empty()) {
    state = state * 1103515245u + 12345u;
    size_t piece = std::min<size_t>(rest.size(), 1 + (state >> 16) % 40);
    scanner.Feed(rest.substr(0, piece));
    rest.remove_prefix(piece);
  }
  return scanner.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dosacor::fuzz::ScanInput input = dosacor::fuzz::SplitScanInput(data, size);
  const std::string_view file = input.file;
  dosacor::textscan::Scan scan = dosacor::fuzz::ScanWhole(input);
  FUZZ_CHECK(scan == ScanInPieces(input));

  const auto& chunks = scan.chunks;
  FUZZ_CHECK(!chunks.empty() && chunks.size() <= input.options.chunks);
  FUZZ_CHECK(chunks.front().begin == 0 && chunks.back().end == file.size());
  std::vector<dosacor::fuzz::Record> records =
      dosacor::fuzz::ReferenceRecords(file, input.options.enclosed);
  std::string rebuilt;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const dosacor::textscan::Chunk& chunk = chunks[i];
    FUZZ_CHECK(chunk.begin <= chunk.end && chunk.end <= file.size());
    FUZZ_CHECK(chunk.first_line == 1 + static_cast<uint64_t>(std::count(
                                           file.begin(), file.begin() + chunk.begin, '\n')));
    rebuilt.append(file.substr(chunk.begin, chunk.end - chunk.begin));
    if (i == 0) continue;
    FUZZ_CHECK(chunk.begin == chunks[i - 1].end && chunk.begin < chunk.end);
    // At the end of a record, and of the first data record at the earliest.
    auto at = std::find_if(records.begin(), records.end(),
                           [&](const dosacor::fuzz::Record& r) { return r.end == chunk.begin; });
    FUZZ_CHECK(at != records.end() && at - records.begin() >= 1 && file[chunk.begin - 1] == '\n');
  }
  FUZZ_CHECK(rebuilt == file);

  uint64_t begin = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto lfs = [&](uint64_t from, uint64_t to) {
      return static_cast<uint64_t>(std::count(file.begin() + from, file.begin() + to, '\n'));
    };
    dosacor::textscan::Lines lines = dosacor::textscan::LinesOf(scan, i);
    FUZZ_CHECK(lines.first == 1 + lfs(0, begin));
    if (i + 1 < records.size()) FUZZ_CHECK(lines.count == lfs(begin, records[i].end));
    begin = records[i].end;
  }
  return 0;
}
