#include "pkg/plural/plural.h"

namespace dosacor::plural {

std::string_view Word(uint64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? one : many;
}

std::string Count(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(Word(n, one, many));
}

}  // namespace dosacor::plural
