// The tool's command line: parsing never throws, and a value written -x=v or -x v gives the same
// outcome, the same values, the same remaining arguments, the same messages and the same inputs
// map.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/driver.h"
#include "fuzz/fuzz_check.h"
#include "pkg/flags/flags.h"

namespace {

const char* const kNames[] = {"maquina", "inputs", "arquivo", "pasta"};

bool Registered(std::string_view name) {
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

struct Parsed {
  dosacor::flags::FlagSet::Outcome outcome;
  std::string values[4];
  std::vector<std::string> remaining;
  std::string messages;
  dosacor::loader::Paths paths;
  bool operator==(const Parsed&) const = default;
};

Parsed Parse(const std::vector<std::string>& args) {
  Parsed parsed;
  std::ostringstream err;
  try {
    dosacor::flags::FlagSet flags("dosacor", err);
    for (int i = 0; i < 4; ++i) flags.String(kNames[i], "usage", &parsed.values[i]);
    parsed.outcome = flags.Parse(args);
    parsed.remaining = flags.Remaining();
  } catch (...) {
    FUZZ_CHECK(!"the option parser threw");
  }
  parsed.messages = err.str();
  parsed.paths = dosacor::driver::BuildPaths(parsed.values[1], parsed.values[2], parsed.values[3]);
  return parsed;
}

// `args` with every -name=value that the parser reaches as an option of a registered name written
// as -name value, in the same number of dashes.
std::vector<std::string> Separated(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name.front() == '-' || name.front() == '=') break;
    size_t eq = name.find('=');
    if (!Registered(name.substr(0, eq))) break;
    if (eq == std::string_view::npos) {
      out.push_back(arg);
      if (++i < args.size()) out.push_back(args[i++]);
      continue;
    }
    out.push_back(arg.substr(0, dashes + eq));
    out.push_back(std::string(name.substr(eq + 1)));
    ++i;
  }
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The arguments, separated by NUL bytes.
  std::vector<std::string> args;
  std::string_view text = dosacor::fuzz::AsText(data, size);
  while (!text.empty()) {
    size_t nul = text.find('\0');
    args.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
  }
  FUZZ_CHECK(Parse(args) == Parse(Separated(args)));
  return 0;
}
