#include "internals/loader/iquine.h"

#include "internals/loader/delimited.h"

namespace dosacor::loader {

Status iquineLoader::LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths) {
  return LoadBrandFile(ctx, db, paths, "iquine", "Iquine", kIquineFields);
}

Status iquineLoader::ResetTables(const Deadline& ctx, db::Handle& db) {
  return ResetBrandTable(ctx, db, "iquine");
}

Status iquineLoader::ValidateInputs(const Paths& paths) const {
  if (Lookup(paths, "arquivo").empty()) {
    return Status::Error("informe paths[\"arquivo\"] com o CSV da Iquine");
  }
  return Status();
}

}  // namespace dosacor::loader
