#ifndef DOSACOR_INTERNALS_LOADER_CHECKS_H_
#define DOSACOR_INTERNALS_LOADER_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/loader/formula_table.h"
#include "internals/report/report.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"
#include "pkg/textscan/textscan.h"

namespace dosacor::loader {

// What a brand file looks like, read once before the server reads it.
struct FileLook {
  // False when the file could not be read; it is then loaded as latin1 with LF line ends, and the
  // load statement meets the failure itself.
  bool scanned = false;
  textscan::Scan scan;

  // "utf8mb4" for a file that is valid UTF-8 holding at least one multi-byte character, else
  // "latin1".
  std::string charset() const;
  // The LINES TERMINATED BY literal: "\\r\\n" only when every line of the file ends in CR LF.
  std::string line_end_literal() const;
  // "LF", "CRLF" or "misto", for the report.
  std::string line_end_label() const;
  // Whether more than half of the counted data lines have `fields` fields.
  bool Mostly(uint64_t fields) const;
  // The field count most of the counted lines share (the smallest on a tie); nullopt with none.
  std::optional<uint64_t> CommonFields() const;
};

// Reads the file at `path` once: encoding, line ends and the fields of its first 1,000 data
// lines, honouring double quotes when `enclosed`.
FileLook LookAt(const std::string& path, bool enclosed);

// A finding when most counted lines do not have `expected` fields ("o arquivo tem 11 campos por
// linha; o layout da Iquine tem 10"); ok when they do or when no line was counted. `layout`
// names the expected count in the message ("10", "11 ou 9").
Status CheckFieldCount(const FileLook& look, std::string_view brand, uint64_t expected,
                       std::string_view layout);

// A load statement's figures, with the first of its warnings.
struct LoadedFile {
  report::FileLoad figures;
  std::vector<db::Warning> warnings;
};

// Runs the load statement `q` of the file at `path`. Gives the client's error unchanged.
Result<LoadedFile> LoadFile(const Deadline& ctx, db::Handle& db, const std::string& q,
                            const std::string& path, const FileLook& look);

// Reports a load: its figures, encoding and line end, and its warnings with their lines in the
// file.
void ReportLoaded(const LoadedFile& loaded);

// LoadFile, then ReportLoaded when it succeeded.
Result<report::FileLoad> LoadReported(const Deadline& ctx, db::Handle& db, const std::string& q,
                                      const std::string& path, const FileLook& look);

// In strict mode, the error for a load that raised warnings or skipped lines; else ok.
Status CheckLoadClean(const report::FileLoad& load);

// The end of every reload: `rows` new rows are in the work table. A finding when there are none,
// then the swap, then the report line of the table (rows before and after).
Status Conclude(SafeReload& reload, uint64_t rows);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CHECKS_H_
