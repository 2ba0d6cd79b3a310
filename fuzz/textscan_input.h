#ifndef DOSACOR_FUZZ_TEXTSCAN_INPUT_H_
#define DOSACOR_FUZZ_TEXTSCAN_INPUT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pkg/textscan/textscan.h"

// The scanner targets read their input as one control byte then the file: bit 0 turns enclosure
// on, bits 1 to 3 are the data records to count (0 to 7) and bits 4 to 7 the chunks wanted less
// one (1 to 16), so that the limits are reached on small inputs too.
namespace dosacor::fuzz {

struct ScanInput {
  textscan::Options options;
  std::string_view file;
};

inline ScanInput SplitScanInput(const uint8_t* data, size_t size) {
  ScanInput input;
  if (size == 0) return input;
  input.options.enclosed = (data[0] & 1) != 0;
  input.options.counted_records = (data[0] >> 1) & 7;
  input.options.chunks = (data[0] >> 4) + 1;
  input.file = AsText(data + 1, size - 1);
  input.options.expected_size = input.file.size();
  return input;
}

inline textscan::Scan ScanWhole(const ScanInput& input) {
  textscan::Scanner scanner(input.options);
  scanner.Feed(input.file);
  return scanner.Finish();
}

// A record as the server splits the file: its field count and the offset just after it (just
// after its LF, or the file's size for a last record without one).
struct Record {
  uint64_t fields;
  uint64_t end;
};

// The records of `file`, found by looking ahead in the whole text rather than by a state machine:
// the slow reading the scanner must agree with.
inline std::vector<Record> ReferenceRecords(std::string_view file, bool enclosed) {
  std::vector<Record> records;
  const size_t n = file.size();
  size_t i = 0;
  while (i < n) {
    Record record{1, n};
    bool record_done = false;
    while (!record_done) {
      size_t j = i;
      bool field_done = false;
      if (enclosed && j < n && file[j] == '"') {
        ++j;
        while (!field_done) {
          if (j >= n) {
            i = n;
            record_done = field_done = true;
          } else if (file[j] == '\\') {
            j += 2;
          } else if (file[j] != '"') {
            ++j;
          } else if (j + 1 < n && file[j + 1] == '"') {
            j += 2;
          } else if (j + 1 == n) {
            i = n;
            record_done = field_done = true;
          } else if (file[j + 1] == ';') {
            i = j + 2;
            field_done = true;
          } else if (file[j + 1] == '\n') {
            i = j + 2;
            record.end = i;
            record_done = field_done = true;
          } else if (file[j + 1] == '\r' && j + 2 < n && file[j + 2] == '\n') {
            i = j + 3;
            record.end = i;
            record_done = field_done = true;
          } else {
            ++j;
          }
        }
      } else {
        while (!field_done) {
          if (j >= n) {
            i = n;
            record_done = field_done = true;
          } else if (file[j] == '\\') {
            j += 2;
          } else if (file[j] == ';') {
            i = j + 1;
            field_done = true;
          } else if (file[j] == '\n') {
            i = j + 1;
            record.end = i;
            record_done = field_done = true;
          } else {
            ++j;
          }
        }
      }
      if (field_done && !record_done) ++record.fields;
    }
    records.push_back(record);
  }
  return records;
}

}  // namespace dosacor::fuzz

#endif  // DOSACOR_FUZZ_TEXTSCAN_INPUT_H_
