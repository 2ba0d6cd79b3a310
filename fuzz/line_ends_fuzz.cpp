// Line ends and lines against a count taken byte by byte.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "fuzz/textscan_input.h"

using dosacor::textscan::LineEnds;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dosacor::fuzz::ScanInput input = dosacor::fuzz::SplitScanInput(data, size);
  const std::string_view file = input.file;
  uint64_t crlf = 0, bare = 0;
  for (size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n') ++(i > 0 && file[i - 1] == '\r' ? crlf : bare);
  }
  const uint64_t lines = crlf + bare + (!file.empty() && file.back() != '\n' ? 1 : 0);
  LineEnds ends = LineEnds::kMixed;
  if (crlf + bare == 0) ends = LineEnds::kNone;
  if (crlf == 0 && bare > 0) ends = LineEnds::kLf;
  if (crlf > 0 && bare == 0) ends = LineEnds::kCrLf;

  dosacor::textscan::Scan scan = dosacor::fuzz::ScanWhole(input);
  FUZZ_CHECK(scan.bytes == file.size());
  FUZZ_CHECK(scan.crlf == crlf);
  FUZZ_CHECK(scan.bare_lf == bare);
  FUZZ_CHECK(scan.lines == lines);
  FUZZ_CHECK(scan.line_ends == ends);
  return 0;
}
