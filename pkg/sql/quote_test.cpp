/*
 * Checks each quoting function against written-out results, comparing whole strings so that a
 * missing delimiter or an extra escape fails too.
 */
#include "pkg/sql/quote.h"

#include <gtest/gtest.h>

#include <utility>

namespace dosacor::sql {
namespace {

TEST(LiteralTest, EscapesOnlyWhatTheServersStringNeeds) {
  // The explicit length 9 keeps the bytes after the embedded NUL, which a plain C string would
  // lose; tab, bell and non-ASCII bytes must come back unescaped.
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\dados\coral\a.txt)", R"("C:\\dados\\coral\\a.txt")"},
      {"/tmp/a\"b'c;d.txt", R"("/tmp/a\"b'c;d.txt")"},
      {std::string("n\0l\nl\rc\x1az", 9), R"("n\0l\nl\rc\Zz")"},
      {"tab\tbel\a", "\"tab\tbel\a\""},
      {"/dados/Cole\xE7\xE3o.txt", "\"/dados/Cole\xE7\xE3o.txt\""},
      {"/dados/Coleção\u00a0ç.txt", "\"/dados/Coleção\u00a0ç.txt\""},
      {"", "\"\""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(want, Literal(path)) << path;
}

TEST(BytesTest, WritesEveryByteAsTwoHexDigits) {
  // The character '0' is byte 0x30 and 'a' is 0x61, so hex digits in the input are encoded again,
  // not copied.
  const std::pair<std::string, std::string> cases[] = {
      {"", "X''"},
      {"0a1F", "X'30613146'"},
      {std::string("'\0\xE9\xFF", 4), "X'2700E9FF'"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(want, Bytes(bytes)) << bytes;
}

TEST(IdentifierTest, DoublesBackquotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"dosacor_coral", "`dosacor_coral`"},
      {"a`b", "`a``b`"},
      {"``", "``````"},
      {"", "``"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(want, Identifier(name)) << name;
}

TEST(LikeExactlyTest, EscapesTheWildcardsAndTheEscape) {
  // Left bare, each _ would match any one character.
  EXPECT_EQ(R"(dosacor\_coral\_carga\_)", LikeExactly("dosacor_coral_carga_"));
  EXPECT_EQ(R"(100\% a\\b)", LikeExactly(R"(100% a\b)"));
}

}  // namespace
}  // namespace dosacor::sql
