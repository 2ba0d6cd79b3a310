#ifndef DOSACOR_INTERNALS_BRANDS_IQUINE_H_
#define DOSACOR_INTERNALS_BRANDS_IQUINE_H_

#include "internals/brands/delimited.h"

namespace dosacor::loader {

inline constexpr DelimitedBrand kIquine = {
    .word = "iquine",
    .name = "Iquine",
    .missing_input = "informe paths[\"arquivo\"] com o CSV da Iquine",
    .fields = kIquineFields,
    .field_count = 10,
};

class iquineLoader : public DelimitedLoader {
 public:
  iquineLoader() : DelimitedLoader(kIquine) {}
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_IQUINE_H_
