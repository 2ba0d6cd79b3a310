#ifndef DOSACOR_INTERNALS_BRANDS_IQUINE_H_
#define DOSACOR_INTERNALS_BRANDS_IQUINE_H_

#include "internals/brands/delimited.h"

namespace dosacor::loader {

class iquineLoader : public OneFileLoader {
 public:
  std::string MachineID() const override { return "iquine"; }
  std::string BrandName() const override { return "Iquine"; }
  std::string MissingInput() const override {
    return "informe paths[\"arquivo\"] com o CSV da Iquine";
  }
  Result<uint64_t> Fill(const Filling& into, const Paths& paths) override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_IQUINE_H_
