// The field counts of the first data records against the slow reading of the whole file.
#include <algorithm>
#include <cstdint>
#include <map>

#include "fuzz/fuzz_check.h"
#include "fuzz/textscan_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dosacor::fuzz::ScanInput input = dosacor::fuzz::SplitScanInput(data, size);
  std::vector<dosacor::fuzz::Record> records =
      dosacor::fuzz::ReferenceRecords(input.file, input.options.enclosed);
  std::map<uint64_t, uint64_t> want;
  uint64_t counted = 0;
  for (size_t i = 1; i < records.size() && counted < input.options.counted_records; ++i) {
    ++want[records[i].fields];
    ++counted;
  }
  dosacor::textscan::Scan scan = dosacor::fuzz::ScanWhole(input);
  FUZZ_CHECK(scan.field_counts == want);
  FUZZ_CHECK(scan.records_counted == counted);
  return 0;
}
