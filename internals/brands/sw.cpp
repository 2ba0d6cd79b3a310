#include "internals/brands/sw.h"

namespace dosacor::loader {

Result<uint64_t> swLoader::Fill(const Filling& into, const Paths& paths) {
  return LoadBrandFile(into, paths, BrandName(), kSwFields, 11);
}

}  // namespace dosacor::loader
