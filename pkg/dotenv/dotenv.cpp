#include "pkg/dotenv/dotenv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <unordered_map>

#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::dotenv {
namespace {

// Only these lead a comment in: a carriage return or a line of other Unicode spaces is no comment.
bool IsComment(std::string_view line) {
  size_t first = line.find_first_not_of(" \t\r\f");
  if (first == std::string_view::npos) return false;
  line.remove_prefix(first);
  return line.starts_with('#') || line.starts_with("\"#");
}

// Two double quotes enclose the value verbatim, wherever they stand and whatever surrounds them;
// without them a "#" starts a comment.
std::string ParseValue(std::string_view text) {
  size_t open = text.find('"');
  if (open != std::string_view::npos) {
    size_t close = text.find('"', open + 1);
    if (close != std::string_view::npos)
      return std::string(text.substr(open + 1, close - open - 1));
  }
  std::string_view value = unicode::TrimSpace(text.substr(0, text.find('#')));
  if (value == "\"") return "";
  return std::string(value);
}

Result<std::string> ReadWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::Error(OsErrorText("open", path, errno));
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return Status::Error(OsErrorText("read", path, error));
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// The environment holds C strings of the form name=value: an empty name, an "=" in the name or a
// NUL anywhere cannot be stored faithfully.
bool Storable(const std::string& name, const std::string& value) {
  return !name.empty() && name.find('=') == std::string::npos &&
         name.find('\0') == std::string::npos && value.find('\0') == std::string::npos;
}

}  // namespace

Result<Entries> Parse(std::string_view content) {
  Entries entries;
  std::unordered_map<std::string, size_t> index;
  size_t start = 0;
  while (start <= content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string_view line = content.substr(start, end - start);
    start = end + 1;
    if (line.empty() || IsComment(line)) continue;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Status::Error("failed to parse line, expected 2 parts got 1");
    }
    std::string name(unicode::TrimSpace(line.substr(0, equals)));
    std::string value = ParseValue(unicode::TrimSpace(line.substr(equals + 1)));
    auto [it, inserted] = index.try_emplace(name, entries.size());
    if (inserted) {
      entries.emplace_back(std::move(name), std::move(value));
    } else {
      entries[it->second].second = std::move(value);
    }
  }
  return entries;
}

Result<Entries> ParseFile(const std::string& path, std::string_view content) {
  Result<Entries> entries = Parse(content);
  if (!entries.ok()) {
    return Status::Error("failed to parse file at " + path + ": " + entries.status().message());
  }
  return entries;
}

Result<Entries> ReadFile(const std::string& path) {
  Result<std::string> content = ReadWhole(path);
  if (!content.ok()) return content.status();
  return ParseFile(path, content.value());
}

Status Apply(const Entries& entries) {
  std::vector<std::string_view> refused;
  for (const auto& [name, value] : entries) {
    if (Storable(name, value)) {
      const char* current = std::getenv(name.c_str());
      if (current != nullptr && *current != '\0') continue;
      if (::setenv(name.c_str(), value.c_str(), 1) == 0) continue;
    }
    refused.push_back(name);
  }
  if (refused.empty()) return Status();
  std::string message = "failed to set the following environment variables:";
  for (std::string_view name : refused) {
    message += ' ';
    message += name;
  }
  return Status::Error(message);
}

Status Load(const std::string& path) {
  Result<Entries> entries = ReadFile(path);
  if (!entries.ok()) return entries.status();
  return Apply(entries.value());
}

}  // namespace dosacor::dotenv
