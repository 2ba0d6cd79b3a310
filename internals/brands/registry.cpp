#include "internals/brands/registry.h"

#include <array>
#include <functional>
#include <utility>

#include "internals/brands/coral/coral.h"
#include "internals/brands/iquine.h"
#include "internals/brands/suvinil.h"
#include "internals/brands/sw.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

template <typename Kind>
std::unique_ptr<Loader> Make() {
  return std::make_unique<Kind>();
}

using Factory = std::unique_ptr<Loader> (*)();

constexpr std::array<std::pair<std::string_view, Factory>, 7> kMachines = {{
    {"iquine", Make<iquineLoader>},
    {"coral", Make<coralLoader>},
    {"sw", Make<swLoader>},
    {"sherwin", Make<swLoader>},
    {"sherwilliams", Make<swLoader>},
    {"sherwin-williams", Make<swLoader>},
    {"suvinil", Make<suvinilLoader>},
}};

}  // namespace

Result<std::unique_ptr<Loader>> Get(std::string_view machine) {
  std::string folded = unicode::SimpleLower(machine);
  for (const auto& [name, make] : kMachines) {
    if (folded == name) return make();
  }
  return Status::Input("maquina desconhecida: " + std::string(machine));
}

}  // namespace dosacor::loader
