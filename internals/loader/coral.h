#ifndef DOSACOR_INTERNALS_LOADER_CORAL_H_
#define DOSACOR_INTERNALS_LOADER_CORAL_H_

#include "internals/loader/loader.h"

namespace dosacor::loader {

class coralLoader : public Loader {
 public:
  // Stages every .txt file found under paths["pasta"] in stg_coral, one LOAD DATA per file, and
  // replaces the rows of dosacor_coral with one row per tinter/shot pair of each staged line,
  // only once everything succeeded. Returns, unchanged, the error of the folder walk or of the
  // first file that does not load (stg_coral then holds the files loaded before it), and the busy
  // error when another Coral run holds the database; other failures abort.
  Status LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths,
                       const RunOptions& options) override;
  std::string MachineID() const override { return "coral"; }
  std::string BrandName() const override { return "Coral"; }
  // Creates stg_coral and dosacor_coral when missing and empties both; gives the client's error.
  Status ResetTables(const Deadline& ctx, db::Handle& db) override;
  // Requires paths["pasta"].
  Status ValidateInputs(const Paths& paths) const override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CORAL_H_
