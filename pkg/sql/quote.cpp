#include "pkg/sql/quote.h"

namespace dosacor::sql {

// Only what would end or bend the server's double-quoted string is escaped; every other byte,
// whatever its encoding, reaches the server unchanged, so a file it asks back for is exactly the
// path written and the guard of the client can compare names byte for byte.
std::string Literal(std::string_view text) {
  std::string literal = "\"";
  literal.reserve(text.size() + 2);
  for (char c : text) {
    switch (c) {
      case '\\':
        literal += "\\\\";
        break;
      case '"':
        literal += "\\\"";
        break;
      case '\0':
        literal += "\\0";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\x1a':
        literal += "\\Z";
        break;
      default:
        literal += c;
    }
  }
  return literal + "\"";
}

std::string Bytes(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string literal = "X'";
  literal.reserve(bytes.size() * 2 + 3);
  for (unsigned char c : bytes) {
    literal += kDigits[c >> 4];
    literal += kDigits[c & 0xF];
  }
  return literal + "'";
}

std::string Identifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    quoted += c;
    if (c == '`') quoted += '`';
  }
  return quoted + "`";
}

std::string LikeExactly(std::string_view text) {
  std::string pattern;
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace dosacor::sql
