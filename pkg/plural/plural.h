#ifndef DOSACOR_PKG_PLURAL_PLURAL_H_
#define DOSACOR_PKG_PLURAL_PLURAL_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace dosacor::plural {

// The word that goes with `n` in Portuguese: `one` for exactly 1, `many` otherwise (zero takes the
// plural: "0 avisos").
std::string_view Word(uint64_t n, std::string_view one, std::string_view many);

// `n` in decimal digits, a space and Word(n, one, many): "1 aviso", "3 avisos".
std::string Count(uint64_t n, std::string_view one, std::string_view many);

}  // namespace dosacor::plural

#endif  // DOSACOR_PKG_PLURAL_PLURAL_H_
