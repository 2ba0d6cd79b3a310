#include "internals/loader/iquine.h"

#include "internals/loader/delimited.h"

namespace dosacor::loader {

Status iquineLoader::LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths,
                                   const RunOptions& options) {
  return LoadBrandFile(ctx, db, paths, options, "iquine", "Iquine", kIquineFields, 10);
}

Status iquineLoader::ResetTables(const Deadline& ctx, db::Handle& db) {
  return ResetBrandTable(ctx, db, "iquine");
}

Status iquineLoader::ValidateInputs(const Paths& paths) const {
  return RequireInput(paths, "arquivo", "informe paths[\"arquivo\"] com o CSV da Iquine");
}

}  // namespace dosacor::loader
