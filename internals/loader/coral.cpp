#include "internals/loader/coral.h"

namespace dosacor::loader {

Status coralLoader::LoadToStaging(const Deadline&, db::Handle&, const Paths&) { return Status(); }

Status coralLoader::ResetTables(const Deadline&, db::Handle&) { return Status(); }

Status coralLoader::ValidateInputs(const Paths& paths) const {
  if (Lookup(paths, "pasta").empty()) {
    return Status::Error("informe paths[\"pasta\"] com a pasta contendo os .txt da Coral");
  }
  return Status();
}

}  // namespace dosacor::loader
