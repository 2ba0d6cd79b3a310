#include "internals/loader/sw.h"

#include "internals/loader/delimited.h"

namespace dosacor::loader {

Status swLoader::LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths,
                               const RunOptions& options) {
  return LoadBrandFile(ctx, db, paths, options, "sw", "Sherwin-Williams", kSwFields, 11);
}

Status swLoader::ResetTables(const Deadline& ctx, db::Handle& db) {
  return ResetBrandTable(ctx, db, "sw");
}

Status swLoader::ValidateInputs(const Paths& paths) const {
  return RequireInput(paths, "arquivo",
                      "informe paths[\"arquivo\"] com o CSV da Sherwin-Williams (SW)");
}

}  // namespace dosacor::loader
