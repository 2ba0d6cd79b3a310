#ifndef DOSACOR_INTERNALS_BRANDS_SW_H_
#define DOSACOR_INTERNALS_BRANDS_SW_H_

#include "internals/brands/delimited.h"

namespace dosacor::loader {

class swLoader : public OneFileLoader {
 public:
  std::string MachineID() const override { return "sw"; }
  std::string BrandName() const override { return "Sherwin-Williams"; }
  std::string MissingInput() const override {
    return "informe paths[\"arquivo\"] com o CSV da Sherwin-Williams (SW)";
  }
  Result<uint64_t> Fill(const Filling& into, const Paths& paths) override;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_SW_H_
