// The environment file reader: every accepted name and value stands on one line of the file, on
// either side of its "=", names once each; a file is refused, with the exact text, exactly when a
// line that is neither empty nor a comment has no "=".
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "pkg/dotenv/dotenv.h"

namespace {

constexpr std::string_view kLineError = "failed to parse line, expected 2 parts got 1";

std::vector<std::string_view> Lines(std::string_view content) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool IsComment(std::string_view line) {
  size_t first = line.find_first_not_of(" \t\r\f");
  if (first == std::string_view::npos) return false;
  line.remove_prefix(first);
  return line.starts_with('#') || line.starts_with("\"#");
}

bool OnOneLine(const std::vector<std::string_view>& lines, const std::string& name,
               const std::string& value) {
  for (std::string_view line : lines) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (line.substr(0, eq).find(name) != std::string_view::npos &&
        line.substr(eq + 1).find(value) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The file-reading path of a refused content, through a memory file so that no disk is touched.
std::string ReadFileError(std::string_view content) {
  static const int fd = ::memfd_create("dotenv_fuzz", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::ftruncate(fd, 0) == 0);
  FUZZ_CHECK(::pwrite(fd, content.data(), content.size(), 0) ==
             static_cast<ssize_t>(content.size()));
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  dosacor::Result<dosacor::dotenv::Entries> read = dosacor::dotenv::ReadFile(path);
  FUZZ_CHECK(!read.ok());
  FUZZ_CHECK(read.status().message() ==
             "failed to parse file at " + path + ": " + std::string(kLineError));
  return read.status().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content = dosacor::fuzz::AsText(data, size);
  std::vector<std::string_view> lines = Lines(content);
  bool refusable = false;
  for (std::string_view line : lines) {
    refusable = refusable ||
                (!line.empty() && !IsComment(line) && line.find('=') == std::string_view::npos);
  }
  dosacor::Result<dosacor::dotenv::Entries> parsed = dosacor::dotenv::Parse(content);
  FUZZ_CHECK(parsed.ok() == !refusable);
  if (!parsed.ok()) {
    FUZZ_CHECK(parsed.status().message() == kLineError);
    ReadFileError(content);
    return 0;
  }
  std::set<std::string> names;
  for (const auto& [name, value] : parsed.value()) {
    FUZZ_CHECK(names.insert(name).second);
    FUZZ_CHECK(OnOneLine(lines, name, value));
  }
  return 0;
}
