#include "internals/brands/iquine.h"

namespace dosacor::loader {

Result<uint64_t> iquineLoader::Fill(const Filling& into, const Paths& paths) {
  return LoadBrandFile(into, paths, BrandName(), kIquineFields, 10);
}

}  // namespace dosacor::loader
