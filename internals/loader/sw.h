#ifndef DOSACOR_INTERNALS_LOADER_SW_H_
#define DOSACOR_INTERNALS_LOADER_SW_H_

#include "internals/loader/loader.h"

namespace dosacor::loader {

class swLoader : public Loader {
 public:
  Status LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths,
                       const RunOptions& options) override;
  std::string MachineID() const override { return "sw"; }
  std::string BrandName() const override { return "Sherwin-Williams"; }
  Status ResetTables(const Deadline& ctx, db::Handle& db) override;
  // Requires paths["arquivo"].
  Status ValidateInputs(const Paths& paths) const override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_SW_H_
