#ifndef DOSACOR_INTERNALS_LOADER_CORAL_H_
#define DOSACOR_INTERNALS_LOADER_CORAL_H_

#include "internals/loader/loader.h"

namespace dosacor::loader {

class coralLoader : public Loader {
 public:
  Status LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths) override;
  std::string MachineID() const override { return "coral"; }
  Status ResetTables(const Deadline& ctx, db::Handle& db) override;
  // Requires paths["pasta"].
  Status ValidateInputs(const Paths& paths) const override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CORAL_H_
