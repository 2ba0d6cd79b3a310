#include "internals/brands/brand.h"

namespace dosacor::loader {

std::string Lookup(const Paths& paths, const std::string& key) {
  auto it = paths.find(key);
  return it == paths.end() ? std::string() : it->second;
}

Status Loader::ValidateInputs(const Paths& paths) const {
  if (Lookup(paths, InputKey()).empty()) return Status::Input(MissingInput());
  return Status();
}

Result<std::vector<openfile::File>> Loader::DeliveryFiles(const Paths& paths) const {
  std::vector<openfile::File> files;
  files.push_back(openfile::File::Open(Lookup(paths, InputKey())));
  return files;
}

publish::OwnedTables Loader::StagingTables() const { return {}; }

void Loader::Prepare(const Deadline&, db::Handle&, const options::RunOptions&) {}

void Loader::Failed(db::Handle&, const options::RunOptions&, const Status&) {}

}  // namespace dosacor::loader
