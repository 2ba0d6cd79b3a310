#ifndef DOSACOR_PKG_TEXTSCAN_SCAN_PARTS_H_
#define DOSACOR_PKG_TEXTSCAN_SCAN_PARTS_H_

#include <cstdint>
#include <string_view>

#include "pkg/textscan/textscan.h"

// What the files of one scan share; not for use outside pkg/textscan.
namespace dosacor::textscan {

// The wide encoding whose byte-order mark `head` (the input's first KiB at most) starts with, or
// whose NUL pattern it has. (encoding.cpp)
Wide WideOf(std::string_view head);

// Where cut `i` of `n` aims in `size` bytes, without overflow for any size. (chunks.cpp)
uint64_t CutTarget(uint64_t i, uint64_t n, uint64_t size);

// The bit of field `field` in a layout's masks; 0 for a field beyond kMaskedFields. (layout.cpp)
uint32_t Bit(uint64_t field);

}  // namespace dosacor::textscan

#endif  // DOSACOR_PKG_TEXTSCAN_SCAN_PARTS_H_
