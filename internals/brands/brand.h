#ifndef DOSACOR_INTERNALS_BRANDS_BRAND_H_
#define DOSACOR_INTERNALS_BRANDS_BRAND_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internals/load/file_look.h"
#include "internals/load/line_faults.h"
#include "internals/load/stored_digests.h"
#include "internals/options/options.h"
#include "internals/publish/owned_tables.h"
#include "internals/publish/server_rules.h"
#include "internals/report/events.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/openfile/openfile.h"
#include "pkg/progress/progress.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The inputs map: "arquivo" names a brand's file, "pasta" the Coral folder; other keys are
// carried and ignored. Loaders only read it.
using Paths = std::map<std::string, std::string>;

// The value under `key`, or the empty text when the key is absent.
std::string Lookup(const Paths& paths, const std::string& key);

// The table a brand fills, lent to it by the run for the filling only: the run owns the lock, the
// table's life and the swap.
class WorkTable {
 public:
  virtual ~WorkTable() = default;
  // A name of this run's own.
  virtual const std::string& name() const = 0;
  // Empties the work table for another attempt at filling it.
  virtual void StartOver() = 0;
  // Has `table`, one of the run's own, dropped when the run ends, however it ends.
  virtual void DropWithRun(std::string table) = 0;
  // Has `table`, one of the run's own, take the place of `place` when the work table takes the
  // brand table's, in the same step; the replaced table is dropped. A run that swaps nothing (a
  // failure, a validation) drops `table` and leaves `place` as it was.
  virtual void ReplaceAtSwap(std::string table, std::string place) = 0;
};

// What a brand tells of one of its files once it has looked at it, before the server reads it:
// the file and its path, the brand as the messages name it, the fields its layout has (`layout`
// as the messages write them: "10", "11 ou 9"), and what each data line must hold with the file
// open, for its faulty lines (none for no judging).
struct LookedFile {
  const load::FileLook& look;
  std::string_view path;
  std::string_view brand;
  uint64_t fields = 0;
  std::string_view layout;
  const load::LineLayout* lines = nullptr;
  int fd = -1;
};

// Where a brand hands the facts of each file to the run, which owns the checks before the swap.
// Each call gives ok, or the error that stops the filling with nothing swapped; a strict run
// stops at the first file that fails, before the files after it load.
class FileJudge {
 public:
  virtual ~FileJudge() = default;
  // The file as looked at, before it loads.
  virtual Status Looked(const LookedFile& file) = 0;
  // How the file went into the server.
  virtual Status Loaded(const report::FileLoad& load) = 0;
};

// What a brand's filling is given: the run's deadline, connection, options, report and display
// (null when none is shown), the table, what the server asks of the run, and where the facts of
// its files go.
struct Filling {
  const Deadline& ctx;
  db::Handle& db;
  const options::RunOptions& options;
  report::Events& report;
  progress::Display* progress;
  WorkTable& work;
  const publish::ServerRules& rules;
  FileJudge& judge;
  // Where the bucket sums of the rows the brand stores go, when it can take them as it sends its
  // rows; null when nothing wants them. A brand that does not take them leaves them empty.
  load::StoredDigests* digests = nullptr;
};

// A brand: what it is called, which input it reads, and how its files become formula rows. It
// fills the table it is given and nothing else: the lock, the checks before the swap, the
// comparison, the keys and the swap belong to the run (run::Run). Kinds hold no data.
class Loader {
 public:
  virtual ~Loader() = default;

  // The brand word: "coral", "iquine", "suvinil" or "sw"; its table is "dosacor_<word>".
  virtual std::string MachineID() const = 0;
  // The brand as the messages name it: "Coral", "Iquine", "Suvinil" or "Sherwin-Williams".
  virtual std::string BrandName() const = 0;
  // The key of the inputs map that names its files: "arquivo" or "pasta".
  virtual std::string InputKey() const = 0;
  // The fields a line of its own layout has, to name the brand a file of another layout fits.
  virtual uint64_t Fields() const = 0;
  // The error of a run without that input, e.g. "informe paths["arquivo"] com o CSV da Iquine".
  virtual std::string MissingInput() const = 0;

  // Ok when the brand's key in `paths` holds a non-empty value, whatever it is; else
  // MissingInput(). Touches neither disk nor database.
  Status ValidateInputs(const Paths& paths) const;

  // The files the brand would read from `paths` now, opened (not read), in the order it loads
  // them: by default the one file its input key names, opened whatever it is; the walk's error for
  // a brand that reads a folder.
  virtual Result<std::vector<openfile::File>> DeliveryFiles(const Paths& paths) const;

  // Creates the brand's tables when missing and empties them; the client's error.
  virtual Status ResetTables(const Deadline& ctx, db::Handle& db) = 0;

  // What must exist before the run takes the brand's lock; nothing unless the brand says so. A
  // failure of the client aborts.
  virtual void Prepare(const Deadline& ctx, db::Handle& db, const options::RunOptions& options);

  // The names of the brand's own tables besides the brand table (its staging), which the run
  // checks before anything changes (CheckOwnedTables); none unless the brand says so.
  virtual publish::OwnedTables StagingTables() const;

  // Fills `into.work` from the brand's files named in `paths` and gives how many formula rows it
  // put there. Returns the errors its brand returns (a file refused, a finding in strict mode);
  // other failures abort.
  virtual Result<uint64_t> Fill(const Filling& into, const Paths& paths) = 0;

  // Told of a run that failed with `error`, returned or aborted, before the run's tables go:
  // gives back what the brand holds on the server. Nothing unless the brand says so; best effort.
  virtual void Failed(db::Handle& db, const options::RunOptions& options, const Status& error);
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_BRAND_H_
