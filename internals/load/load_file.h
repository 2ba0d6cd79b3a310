#ifndef DOSACOR_INTERNALS_LOAD_LOAD_FILE_H_
#define DOSACOR_INTERNALS_LOAD_LOAD_FILE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internals/load/conversion.h"
#include "internals/load/file_look.h"
#include "internals/load/line_faults.h"
#include "internals/report/events.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::load {

// A file's figures, with the warnings the server kept of each statement that loaded it.
struct LoadedFile {
  report::FileLoad figures;
  std::vector<report::FileWarning> warnings;
  int fd = -1;  // the file loaded, for the report to keep when the rejects want its lines
};

// The load statement of a file for a part of it: `ignore_lines` is 1 for the part that starts the
// file (its header), 0 for the others.
using StatementFor = std::function<std::string(int ignore_lines)>;

// Loads the open `file`, which the statements name by its path and the server is sent: with one
// statement, or with one per part of `look`, taken in turn by `look.connections` connections
// (`db` and workers of it) side by side, each its own transaction. The first failure, in the
// file's order, is the result, the client's error unchanged; the others' rows then stay in the
// work table, which the caller drops with the run. A file that is not ok gives its error before
// any statement is sent. A file whose bytes sent differ from those `look` read (changed in place
// under the run) gives a Status::Input error, "o arquivo <path> mudou durante a importação; nada
// foi trocado": the delivery is refused, not the server.
//
// With a `conversion`, each part is sent converted as far as its converter is sure of the rows,
// and the rest of the part as it is, with `statement`. Converted rows raise no warning: a warning
// on them is an error of the tool's, and the load fails.
Result<LoadedFile> LoadFile(const Deadline& ctx, db::Handle& db, const StatementFor& statement,
                            const openfile::File& file, const FileLook& look,
                            Conversion* conversion = nullptr);

// What sending a part of a file through a converter gave: the statement's outcome, and the
// converter, which knows how far it went.
struct ConvertedSend {
  Result<db::Outcome> outcome = Status();
  std::unique_ptr<PartConverter> converter;
};

// Sends `part` of `file` on `on` through a converter of `conversion` (told whether the part starts
// with the header), as far as the converter goes; nothing is checked yet.
ConvertedSend SendConverted(const Deadline& ctx, db::Handle& on, Conversion& conversion,
                            const openfile::File& file, const textscan::Chunk& part, bool header);

// Ends, as LoadFile would have, a load of the whole of `file` that SendConverted began on `db`
// before `look` was taken (a look that cut no parts): what was sent must be the bytes the look
// read, and the server reads whatever the converter did not take, with `statement`.
Result<LoadedFile> FinishWholeConverted(const Deadline& ctx, db::Handle& db,
                                        const StatementFor& statement, Conversion& conversion,
                                        const openfile::File& file, const FileLook& look,
                                        ConvertedSend sent);

// Reports a load: its figures, encoding and line end, its warnings with their lines in the
// file, and the faulty lines the tool found in it (LineFaultsOf, settled against the warnings by
// SettleFaults), all of which it hands over to the report.
void ReportLoaded(report::Events& report, LoadedFile& loaded,
                  std::vector<report::LineFault> faults = {});

// The refusal of a delivery whose file `path` changed under the run (its bytes, size or time):
//   o arquivo <path quoted> mudou durante a importação; nada foi trocado
// as a Status::Input, the delivery's refusal and not the server's.
Status ChangedUnderTheRun(const std::string& path);

// LoadFile, then ReportLoaded when it succeeded.
Result<report::FileLoad> LoadReported(report::Events& report, const Deadline& ctx, db::Handle& db,
                                      const StatementFor& statement, const openfile::File& file,
                                      const FileLook& look,
                                      std::vector<report::LineFault> faults = {},
                                      Conversion* conversion = nullptr);

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_LOAD_FILE_H_
