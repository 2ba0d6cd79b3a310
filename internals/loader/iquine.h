#ifndef DOSACOR_INTERNALS_LOADER_IQUINE_H_
#define DOSACOR_INTERNALS_LOADER_IQUINE_H_

#include "internals/loader/loader.h"

namespace dosacor::loader {

class iquineLoader : public Loader {
 public:
  Status LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths,
                       const RunOptions& options) override;
  std::string MachineID() const override { return "iquine"; }
  std::string BrandName() const override { return "Iquine"; }
  Status ResetTables(const Deadline& ctx, db::Handle& db) override;
  // Requires paths["arquivo"].
  Status ValidateInputs(const Paths& paths) const override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_IQUINE_H_
