#include "internals/loader/sw.h"

namespace dosacor::loader {

Status swLoader::LoadToStaging(const Deadline&, db::Handle&, const Paths&) { return Status(); }

Status swLoader::ResetTables(const Deadline&, db::Handle&) { return Status(); }

Status swLoader::ValidateInputs(const Paths& paths) const {
  if (Lookup(paths, "arquivo").empty()) {
    return Status::Error("informe paths[\"arquivo\"] com o CSV da Sherwin-Williams (SW)");
  }
  return Status();
}

}  // namespace dosacor::loader
