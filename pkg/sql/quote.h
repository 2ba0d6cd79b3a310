#ifndef DOSACOR_PKG_SQL_QUOTE_H_
#define DOSACOR_PKG_SQL_QUOTE_H_

#include <string>
#include <string_view>

namespace dosacor::sql {

// `text` as a double-quoted string literal of the server's default SQL mode: backslash, double
// quote, NUL, line feed, carriage return and Ctrl-Z are escaped, every other byte is written as it
// is, so that the server reads exactly the bytes of `text`, whatever their encoding. Used for file
// paths in LOAD DATA and for table names compared with information_schema.
std::string Literal(std::string_view text);

// `bytes` as a hexadecimal literal (X'...'): a binary string whose bytes reach the server exactly,
// whatever the connection's character set makes of text. Used for values read back from the
// server as bytes, such as the beginnings of ids.
std::string Bytes(std::string_view bytes);

// `name` as an identifier between backquotes, each backquote doubled.
std::string Identifier(std::string_view name);

// `text` as a LIKE pattern that matches it literally: backslash, % and _ escaped with a backslash.
// Still to be written as a Literal.
std::string LikeExactly(std::string_view text);

}  // namespace dosacor::sql

#endif  // DOSACOR_PKG_SQL_QUOTE_H_
