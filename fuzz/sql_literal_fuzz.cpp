// A file name turned into a SQL literal comes back byte for byte when read the way the server
// reads a double-quoted string in its default mode, and only the bytes that need it are escaped.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "pkg/sql/quote.h"

namespace {

// The server's reading of a literal that must span all of `literal`; nothing when it does not
// (no opening quote, closed early or never closed).
std::optional<std::string> ServerReads(std::string_view literal) {
  if (literal.empty() || literal[0] != '"') return std::nullopt;
  std::string value;
  for (size_t i = 1; i < literal.size(); ++i) {
    char c = literal[i];
    if (c == '\\' && i + 1 < literal.size()) {
      char e = literal[++i];
      switch (e) {
        case '0':
          value += '\0';
          break;
        case 'b':
          value += '\b';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'Z':
          value += '\x1A';
          break;
        case '%':
        case '_':
          value += '\\', value += e;
          break;
        default:
          value += e;  // \' \" \\ and any other byte stand for themselves
      }
    } else if (c == '"') {
      if (i + 1 < literal.size() && literal[i + 1] == '"') {
        value += '"';
        ++i;
      } else {
        if (i + 1 != literal.size()) return std::nullopt;
        return value;
      }
    } else {
      value += c;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path = dosacor::fuzz::AsText(data, size);
  std::string literal = dosacor::sql::Literal(path);
  std::optional<std::string> read = ServerReads(literal);
  FUZZ_CHECK(read.has_value() && *read == path);
  size_t escaped = 0;
  for (char c : path)
    escaped += std::string_view("\\\"\0\n\r\x1A", 6).find(c) != std::string_view::npos;
  FUZZ_CHECK(literal.size() == path.size() + 2 + escaped);
  return 0;
}
