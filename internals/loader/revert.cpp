#include "internals/loader/revert.h"

#include "internals/loader/formula_table.h"
#include "internals/report/report.h"

namespace dosacor::loader {

Status Revert(const Deadline& ctx, db::Handle& db, const Loader& brand, const RunOptions& options) {
  const std::string table = "dosacor_" + brand.MachineID();
  Result<SafeReload> begun = SafeReload::Begin(ctx, db, table, brand.BrandName(), options);
  if (!begun.ok()) return begun.status();
  uint64_t before = 0, after = 0;
  Status reverted = begun.value().Revert(&before, &after);
  if (reverted.ok()) report::Current().TableReplaced(table, before, after);
  return reverted;
}

}  // namespace dosacor::loader
