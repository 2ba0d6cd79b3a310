#ifndef DOSACOR_INTERNALS_BRANDS_SUVINIL_H_
#define DOSACOR_INTERNALS_BRANDS_SUVINIL_H_

#include "internals/brands/delimited.h"

namespace dosacor::loader {

// Suvinil's file comes in the Sherwin-Williams layout or the canonical one: the layout most lines
// have is loaded first, and the other when that load fails (or, in doubt, stores too few amounts).
// Both failing gives "falha ao carregar arquivo da Suvinil (tentativa SW e canônica): <error>".
class suvinilLoader : public OneFileLoader {
 public:
  std::string MachineID() const override { return "suvinil"; }
  std::string BrandName() const override { return "Suvinil"; }
  // Its canonical layout; its other one is Sherwin-Williams'.
  uint64_t Fields() const override { return 9; }
  std::string MissingInput() const override {
    return "informe paths[\"arquivo\"] com o CSV da Suvinil";
  }
  Result<uint64_t> Fill(const Filling& into, const Paths& paths) override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_SUVINIL_H_
