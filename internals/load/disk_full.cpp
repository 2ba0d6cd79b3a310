#include "internals/load/disk_full.h"

#include <array>

namespace dosacor::loader {

bool IsDiskFull(std::string_view error) {
  constexpr std::array<std::string_view, 3> kCodes = {"Error 1114 ", "Error 1021 ", "Error 1878 "};
  for (std::string_view code : kCodes) {
    if (error.substr(0, code.size()) == code) return true;
  }
  // The server words ENOSPC differently from one place to another.
  constexpr std::array<std::string_view, 3> kNoSpace = {"Errcode: 28", "error 28 ",
                                                        "No space left on device"};
  for (std::string_view words : kNoSpace) {
    if (error.find(words) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace dosacor::loader
