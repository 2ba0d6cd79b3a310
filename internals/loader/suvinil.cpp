#include "internals/loader/suvinil.h"

namespace dosacor::loader {

Status suvinilLoader::LoadToStaging(const Deadline&, db::Handle&, const Paths&) { return Status(); }

Status suvinilLoader::ResetTables(const Deadline&, db::Handle&) { return Status(); }

Status suvinilLoader::ValidateInputs(const Paths& paths) const {
  if (Lookup(paths, "arquivo").empty()) {
    return Status::Error("informe paths[\"arquivo\"] com o CSV da Suvinil");
  }
  return Status();
}

}  // namespace dosacor::loader
