#ifndef DOSACOR_INTERNALS_BRANDS_REGISTRY_H_
#define DOSACOR_INTERNALS_BRANDS_REGISTRY_H_

#include <memory>
#include <string_view>
#include <vector>

#include "internals/brands/brand.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The loader for a machine name as typed, compared after Unicode simple lower-casing with iquine,
// coral, suvinil, sw, sherwin, sherwilliams and sherwin-williams. Otherwise the error
// "maquina desconhecida: <machine as typed>".
Result<std::unique_ptr<Loader>> Get(std::string_view machine);

// One loader of each brand, in the registry's order.
std::vector<std::unique_ptr<Loader>> All();

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_REGISTRY_H_
