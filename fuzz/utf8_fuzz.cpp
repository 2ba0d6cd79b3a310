// The encoding check against a plain decoder: "utf8" exactly when every code point decodes
// strictly and at least one takes more than one byte.
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "pkg/textscan/textscan.h"

namespace {

// Decodes one code point at `p`, returning its length, or 0 when the bytes there are no valid
// UTF-8 (overlong, surrogate, above U+10FFFF, bad or missing continuation).
size_t DecodeOne(const uint8_t* p, const uint8_t* end) {
  uint32_t lead = p[0];
  size_t length;
  uint32_t value, least;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (p[i] & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool valid = true, multibyte = false;
  for (const uint8_t *p = data, *end = data + size; p < end;) {
    size_t length = DecodeOne(p, end);
    if (length == 0) {
      valid = false;
      break;
    }
    multibyte = multibyte || length > 1;
    p += length;
  }
  dosacor::textscan::Scanner scanner(dosacor::textscan::Options{});
  scanner.Feed(dosacor::fuzz::AsText(data, size));
  dosacor::textscan::Encoding got = scanner.Finish().encoding;
  FUZZ_CHECK((got == dosacor::textscan::Encoding::kUtf8) == (valid && multibyte));
  return 0;
}
