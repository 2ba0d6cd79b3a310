#include "internals/brands/registry.h"

#include <algorithm>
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

// A name a brand is known by, and its loader; a brand's first name is its own. A count of fields
// two brands share names the first when a file fits another brand's layout.
constexpr std::pair<std::string_view, Factory> kMachines[] = {
    {"iquine", Make<iquineLoader>},   {"coral", Make<coralLoader>},
    {"sw", Make<swLoader>},           {"sherwin", Make<swLoader>},
    {"sherwilliams", Make<swLoader>}, {"sherwin-williams", Make<swLoader>},
    {"suvinil", Make<suvinilLoader>},
};

}  // namespace

Result<std::unique_ptr<Loader>> Get(std::string_view machine) {
  std::string folded = unicode::SimpleLower(machine);
  for (const auto& [name, make] : kMachines) {
    if (folded == name) return make();
  }
  return Status::Input("maquina desconhecida: " + std::string(machine));
}

std::vector<std::unique_ptr<Loader>> All() {
  std::vector<std::unique_ptr<Loader>> all;
  std::vector<Factory> seen;
  for (const auto& [name, make] : kMachines) {
    if (std::find(seen.begin(), seen.end(), make) != seen.end()) continue;
    seen.push_back(make);
    all.push_back(make());
  }
  return all;
}

}  // namespace dosacor::loader
