// The history's files list as read back from a row anyone with rights on the table may have
// written: it never crashes nor recurses without bound, a list nested deeper than the tool writes
// one reads as empty, and what it reads back is written again the same.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "internals/history/delivery.h"

namespace {

// The deepest nesting of brackets outside strings: a slow, plain count.
size_t Depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace dosacor::history;
  const std::string text(dosacor::fuzz::AsText(data, size));
  const std::vector<DeliveryFile> files = ParseFilesJson(text);
  if (Depth(text) > kMostFilesNesting) {
    FUZZ_CHECK(files.empty());
    FUZZ_CHECK(ParseFilesValue(text).is_discarded());
  }
  const std::vector<DeliveryFile> again = ParseFilesJson(FilesJson(files));
  FUZZ_CHECK(again.size() == files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    FUZZ_CHECK(again[i].size == files[i].size);
    // Names and digests that are no UTF-8 are written with replacement characters.
    FUZZ_CHECK(ParseFilesJson(FilesJson(again)) == again);
  }
  return 0;
}
