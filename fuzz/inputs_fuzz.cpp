// The inputs map of a run: it never throws, holds only keys and values that stand in what was
// typed, and -arquivo/-pasta as typed win over the map's own pieces.
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/driver.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // -inputs, -arquivo and -pasta, separated by NUL bytes.
  std::string_view text = dosacor::fuzz::AsText(data, size);
  std::string parts[3];
  for (std::string& part : parts) {
    size_t nul = text.find('\0');
    part = text.substr(0, nul);
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
  }
  const std::string &inputs = parts[0], &arquivo = parts[1], &pasta = parts[2];
  dosacor::loader::Paths paths;
  try {
    paths = dosacor::driver::BuildPaths(inputs, arquivo, pasta);
  } catch (...) {
    FUZZ_CHECK(!"BuildPaths threw");
  }
  for (const auto& [key, value] : paths) {
    const bool typed = (key == "arquivo" && !arquivo.empty()) || (key == "pasta" && !pasta.empty());
    if (typed) {
      FUZZ_CHECK(value == (key == "arquivo" ? arquivo : pasta));
      continue;
    }
    FUZZ_CHECK(inputs.find(key) != std::string::npos);
    FUZZ_CHECK(key.find_first_of(",=") == std::string::npos);
    FUZZ_CHECK(inputs.find(value) != std::string::npos);
    FUZZ_CHECK(value.find(',') == std::string::npos);
  }
  return 0;
}
