#include "internals/loader/iquine.h"

namespace dosacor::loader {

Status iquineLoader::LoadToStaging(const Deadline&, db::Handle&, const Paths&) { return Status(); }

Status iquineLoader::ResetTables(const Deadline&, db::Handle&) { return Status(); }

Status iquineLoader::ValidateInputs(const Paths& paths) const {
  if (Lookup(paths, "arquivo").empty()) {
    return Status::Error("informe paths[\"arquivo\"] com o CSV da Iquine");
  }
  return Status();
}

}  // namespace dosacor::loader
