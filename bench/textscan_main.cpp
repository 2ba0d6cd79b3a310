// Scans one file the way the tool checks its inputs and prints what it cost.
//
//   textscan_main FILE [CHUNKS] [RUNS]
//
// Prints the scan's result once, then per run the wall time and throughput, and at the end the
// best throughput and the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pkg/textscan/textscan.h"

namespace {

const char* LineEndsName(dosacor::textscan::LineEnds ends) {
  switch (ends) {
    case dosacor::textscan::LineEnds::kNone:
      return "none";
    case dosacor::textscan::LineEnds::kLf:
      return "LF";
    case dosacor::textscan::LineEnds::kCrLf:
      return "CRLF";
    case dosacor::textscan::LineEnds::kMixed:
      return "mixed";
  }
  return "?";
}

void PrintScan(const dosacor::textscan::Scan& scan) {
  std::printf("  bytes %llu, lines %llu, line ends %s, encoding %s\n",
              static_cast<unsigned long long>(scan.bytes),
              static_cast<unsigned long long>(scan.lines), LineEndsName(scan.line_ends),
              scan.encoding == dosacor::textscan::Encoding::kUtf8 ? "utf8" : "latin1");
  std::printf("  fields of %llu records:", static_cast<unsigned long long>(scan.records_counted));
  for (const auto& [fields, n] : scan.field_counts) {
    std::printf(" %llu x%llu", static_cast<unsigned long long>(fields),
                static_cast<unsigned long long>(n));
  }
  std::printf("\n  chunks:");
  for (const auto& chunk : scan.chunks) {
    std::printf(" [%llu line %llu]", static_cast<unsigned long long>(chunk.begin),
                static_cast<unsigned long long>(chunk.first_line));
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fputs("usage: textscan_main FILE [CHUNKS] [RUNS]\n", stderr);
    return 2;
  }
  dosacor::textscan::Options options{.enclosed = true};
  // Iquine's lines: ten fields, the formula's key in fields 1, 4, 5 and 7, the amount in 9.
  options.layouts = {dosacor::textscan::Layout{
      .fields = 10, .keys = 0b10110010, .amounts = 0b1000000000, .required = 0b1000000000}};
  options.chunks = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    dosacor::Result<dosacor::textscan::Scan> scan = dosacor::textscan::ScanFile(argv[1], options);
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (!scan.ok()) {
      std::fprintf(stderr, "%s\n", scan.status().message().c_str());
      return 1;
    }
    if (i == 0) PrintScan(scan.value());
    double mbps = static_cast<double>(scan.value().bytes) / 1e6 / wall.count();
    std::printf("  run %d: %.4f s, %.0f MB/s\n", i + 1, wall.count(), mbps);
    if (mbps > best) best = mbps;
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("best throughput  %8.0f MB/s\npeak RSS         %8.1f MiB (target < 16 MiB)\n", best,
              static_cast<double>(usage.ru_maxrss) / 1024);
  return 0;
}
