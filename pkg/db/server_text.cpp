#include "pkg/db/server_text.h"

#include <array>
#include <cerrno>
#include <charconv>

namespace dosacor::db {
namespace {

// The whole number right after `at` in `text`, spaces before it skipped.
std::optional<uint64_t> NumberAt(std::string_view text, size_t at) {
  while (at < text.size() && text[at] == ' ') ++at;
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  uint64_t value = 0;
  auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || stop == begin) return std::nullopt;
  return value;
}

uint64_t FigureAfter(std::string_view info, std::string_view label) {
  const size_t at = info.find(label);
  if (at == std::string_view::npos) return 0;
  return NumberAt(info, at + label.size()).value_or(0);
}

}  // namespace

LoadCounts LoadCountsOf(std::string_view info) {
  return {FigureAfter(info, "Records:"), FigureAfter(info, "Deleted:"),
          FigureAfter(info, "Skipped:"), FigureAfter(info, "Warnings:")};
}

namespace {

// Where the number of the row `message` names starts; npos for none.
size_t RowAt(std::string_view message) {
  constexpr std::string_view kAtRow = " at row ";
  if (const size_t at = message.rfind(kAtRow); at != std::string_view::npos) {
    return at + kAtRow.size();
  }
  if (message.starts_with("Row ")) return 4;
  return std::string_view::npos;
}

}  // namespace

std::optional<uint64_t> RowNamed(std::string_view message) {
  const size_t at = RowAt(message);
  if (at == std::string_view::npos) return std::nullopt;
  return NumberAt(message, at);
}

std::string WithRowNamed(std::string_view message, uint64_t row) {
  size_t at = RowAt(message);
  if (at == std::string_view::npos || !NumberAt(message, at)) return std::string(message);
  while (message[at] == ' ') ++at;
  size_t end = at;
  while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
  return std::string(message.substr(0, at)) + std::to_string(row) +
         std::string(message.substr(end));
}

unsigned OsErrorNamed(std::string_view message) {
  struct Form {
    std::string_view before;
    uint64_t below;
  };
  // A storage engine's numbers from 120 on are its own (HA_ERR_FIRST), not the system's.
  constexpr std::array<Form, 4> kForms = {Form{"(Errcode: ", 4096}, Form{"(errno: ", 4096},
                                          Form{"(OS errno ", 4096}, Form{"Got error ", 120}};
  for (const Form& form : kForms) {
    const size_t at = message.find(form.before);
    if (at == std::string_view::npos) continue;
    std::optional<uint64_t> number = NumberAt(message, at + form.before.size());
    if (number && *number > 0 && *number < form.below) return static_cast<unsigned>(*number);
  }
  if (message.find("No space left on device") != std::string_view::npos) return ENOSPC;
  return 0;
}

}  // namespace dosacor::db
