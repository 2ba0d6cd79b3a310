#ifndef DOSACOR_INTERNALS_BRANDS_SW_H_
#define DOSACOR_INTERNALS_BRANDS_SW_H_

#include "internals/brands/delimited.h"

namespace dosacor::loader {

inline constexpr DelimitedBrand kSherwinWilliams = {
    .word = "sw",
    .name = "Sherwin-Williams",
    .missing_input = "informe paths[\"arquivo\"] com o CSV da Sherwin-Williams (SW)",
    .fields = kSwFields,
    .field_count = 11,
};

class swLoader : public DelimitedLoader {
 public:
  swLoader() : DelimitedLoader(kSherwinWilliams) {}
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_SW_H_
