#ifndef DOSACOR_INTERNALS_BRANDS_CORAL_STAGED_LINES_H_
#define DOSACOR_INTERNALS_BRANDS_CORAL_STAGED_LINES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internals/load/file_look.h"
#include "pkg/openfile/openfile.h"

namespace dosacor::loader {

// A staged line's file, which file it is, and the lines of its record there.
struct StagedOrigin {
  std::string path;
  openfile::Identity file;
  textscan::Lines lines;
};

// Where the rows of a staging table without a key came from, for the warnings of statements that
// read the whole table, such as Coral's forming, whose "at row N" numbers the rows in the order
// the server reads them, those the statement's WHERE leaves out included (as MariaDB counts).
// A table filled by one statement at a time is read in the order its rows went in: the files'
// order, and in each file its records' order. Rows loaded side by side are interleaved, and then
// no row's origin is known.
class StagedLines {
 public:
  // The next file in the table: which file it is (so that no descriptor is held for it), the rows
  // it added (one per data record) and its look.
  void Add(const openfile::File& file, uint64_t rows, const load::FileLook& look);
  // Says that the rows went in side by side.
  void Interleaved() { interleaved_ = true; }
  // The origin of row `row` (1-based, in the table's order); nullopt when unknown.
  std::optional<StagedOrigin> Of(uint64_t row) const;

 private:
  struct File {
    std::string path;
    openfile::Identity file;
    uint64_t end;  // the rows of this file and the files before it
    load::FileLook look;
  };
  std::vector<File> files_;
  bool interleaved_ = false;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_CORAL_STAGED_LINES_H_
