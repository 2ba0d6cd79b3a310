#ifndef DOSACOR_FUZZ_FUZZ_CHECK_H_
#define DOSACOR_FUZZ_FUZZ_CHECK_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A promise of the parser under test. A broken one aborts, which the fuzzer records as a crash
// with its input and the replay reports as a failure.
#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace dosacor::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace dosacor::fuzz

#endif  // DOSACOR_FUZZ_FUZZ_CHECK_H_
