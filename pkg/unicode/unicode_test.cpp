/*
 * Checks the text functions against tables of inputs and expected results, with stray bytes,
 * embedded NULs and empty text among the ordinary words. Most tables hold pairs that a shared loop
 * runs through, printing the input when a case fails. The white space test lists code points
 * instead, those that belong and those that do not.
 */
#include "pkg/unicode/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace dosacor::unicode {
namespace {

// Both sides are std::string, so a case can hold a NUL when it is built with an explicit length.
struct Case {
  std::string input;
  std::string want;
};

TEST(QuoteTest, EscapesWhatAReaderCouldLose) {
  // Raw literals on the right show the escapes as a reader sees them. The invalid sequences come
  // out byte by byte, so the three bytes of an encoded surrogate give three \x escapes.
  const Case cases[] = {
      {"/dados/coral/a.txt", R"("/dados/coral/a.txt")"},
      {R"(C:\dados\coral\a.txt)", R"("C:\\dados\\coral\\a.txt")"},
      {R"(meu "arquivo".csv)", R"("meu \"arquivo\".csv")"},
      {"a\tb", R"("a\tb")"},
      {"\a\b\f\n\r\v", R"("\a\b\f\n\r\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"del\x7f", R"("del\x7f")"},
      {"c1\u0085", R"("c1\u0085")"},
      {"nbsp\u00a0x", R"("nbsp\u00a0x")"},
      {"zw\u200bj", R"("zw\u200bj")"},
      {"repl\ufffd", "\"repl\ufffd\""},
      {"tag\U000e0001", R"("tag\U000e0001")"},
      {"pua\U000f0000", R"("pua\U000f0000")"},
      {"GALÃO Pêssego ção Ω € ½ 日本", "\"GALÃO Pêssego ção Ω € ½ 日本\""},
      {"e\u0301", "\"e\u0301\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // encoded surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xe2\x82x", R"("\xe2\x82x")"},                // cut short
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, Quote(c.input)) << "input: " << c.input;
  }
}

TEST(EscapeControlsTest, EscapesOnlyWhatCouldSteerATerminal) {
  // A backslash escape already present as text stays as it is, while a real 0x1B byte becomes
  // \x1b. The no-break space passes here although Quote escapes it. The literal for 0x9B is split
  // because a hex escape would otherwise take the digits 31 as its own.
  const Case cases[] = {
      {"fórmula nova: cor CR-INJ", "fórmula nova: cor CR-INJ"},
      {"cor \x1b[2J\x1b[H", R"(cor \x1b[2J\x1b[H)"},
      {"Error 1105: a\nb\tc\rd", R"(Error 1105: a\nb\tc\rd)"},
      {std::string("nul\0x", 5), R"(nul\x00x)"},
      {"c1\u009b31m", R"(c1\u009b31m)"},
      {"\x9b" "31m", R"(\x9b31m)"},
      {"rtl\u202egpj.exe", R"(rtl\u202egpj.exe)"},
      {"ls\u2028ps\u2029", R"(ls\u2028ps\u2029)"},
      {"nbsp\u00a0x", "nbsp\u00a0x"},
      {"o arquivo \"C:\\a\\\x1b.txt\"", "o arquivo \"C:\\a\\\\x1b.txt\""},
      {R"(arquivo "a\x1b.txt": lidas 3)", R"(arquivo "a\x1b.txt": lidas 3)"},
      {"GALÃO ½ 日本 e\u0301", "GALÃO ½ 日本 e\u0301"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, EscapeControls(c.input)) << "input: " << c.input;
  }
}

TEST(SimpleLowerTest, MapsEachCharacterOnItsOwn) {
  const Case cases[] = {
      {"CORAL", "coral"},           {"Sherwin-Williams", "sherwin-williams"},
      {"İQUINE", "iquine"},         {"SUVINIL ÇÃO ΣΑ", "suvinil ção σα"},
      {"STRASSE ẞ", "strasse ß"},   {" Sw\t", " sw\t"},
      {"A\xffZ\xc3", "a\xffz\xc3"}, {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, SimpleLower(c.input)) << "input: " << c.input;
  }
}

TEST(IsSpaceTest, FollowsTheWhiteSpaceProperty) {
  // 0x2000 and 0x200A are the two ends of the range that IsSpace tests by comparison.
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                     0x2029, 0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(IsSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  // 0x08 lies just before the tab and 0x200B just after the range of spaces, so a bound that is
  // off by one shows here.
  for (char32_t c : {0x00, 0x08, 0x1C, 0x1F, 0x41, 0x7F, 0x180E, 0x200B, 0xFEFF, 0xFFFD}) {
    EXPECT_FALSE(IsSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(TrimSpaceTest, TrimsWholeCharactersAtBothEnds) {
  // Blanks inside the text stay, as in "a b", and U+FEFF is kept because it lacks the White_Space
  // property.
  const Case cases[] = {
      {"  loja  ", "loja"},
      {"\tDB_NAME \r", "DB_NAME"},
      {"\u00a0\u3000a b\u2028\u0085", "a b"},
      {"\ufeffx ", "\ufeffx"},
      {"\xc2 x", "\xc2 x"},  // a lone lead byte of U+0085 is not white space
      {"x \xa0", "x \xa0"},  // nor is a lone continuation byte of U+00A0
      {" \r\n\t ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, TrimSpace(c.input)) << "input: " << c.input;
  }
}

TEST(ToUtf8Test, ConvertsFromLatin1OnlyWhatIsNotUtf8) {
  // In the fifth case C3 83 is valid by itself, but the E9 after it is not, so each byte is read
  // as latin1. The last case has explicit lengths because of its NUL: 5 bytes in, 6 out, as FF
  // becomes C3 BF.
  const Case cases[] = {
      {"", ""},
      {"plain;\"ascii\"\r\n", "plain;\"ascii\"\r\n"},
      {"Azul C\xC3\xA9u", "Azul C\xC3\xA9u"},
      {"Azul C\xE9u", "Azul C\xC3\xA9u"},
      {"GAL\xC3\x83O and C\xE9u", "GAL\xC3\x83\xC2\x83O and C\xC3\xA9u"},
      {std::string("nul\0\xFF", 5), std::string("nul\0\xC3\xBF", 6)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ToUtf8(c.input)) << c.input;
}

}  // namespace
}  // namespace dosacor::unicode
