/*
 * Writes small files to a temporary directory, scans them through Look and checks what the look
 * says of encoding, line ends and field counts, then the exact refusal messages. An empty expected
 * message stands for a file that is accepted.
 */
#include "internals/load/file_look.h"

#include <gtest/gtest.h>

#include "testing/subprocess.h"

namespace dosacor::load {
namespace {

FileLook Look(const std::string& path, bool enclosed) {
  return LookAt(openfile::File::Open(path), enclosed);
}

TEST(LookAtTest, JudgesEncodingAndLineEndsFromTheWholeFile) {
  struct Case {
    std::string content, charset, line_end_literal, line_end_label;
  };
  // Longer than the 64 KiB that LookAtStart reads, so the ç after it is found only by a scan of
  // the whole file. LookAt accepts such a long line; refusing it is left to RefuseUnloadable.
  const std::string ascii_start(100000, 'a');
  // In the GAL cases C3 83 is a whole UTF-8 character, while C3 followed by the letter O is not,
  // which makes that file latin1.
  const Case cases[] = {
      {"h1;h2\r\na;b\r\n", "latin1", "\\r\\n", "CRLF"},
      {"h1;h2\na;b\n", "latin1", "\\n", "LF"},
      // The first line alone would say CR LF.
      {"h1;h2\r\na;b\nc;d\n", "latin1", "\\n", "misto"},
      {"h1;h2\na;b\r\n", "latin1", "\\n", "misto"},
      {"h;GAL\xC3\x83O\n", "utf8mb4", "\\n", "LF"},
      {"h;GAL\xC3O\n", "latin1", "\\n", "LF"},
      // UTF-8 only far into the file still counts.
      {ascii_start + "\n\xC3\xA7\n", "utf8mb4", "\\n", "LF"},
      {"h;plain ascii\n", "latin1", "\\n", "LF"},
      {"", "latin1", "\\n", "LF"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    FileLook look = Look(dir.Write("f.csv", c.content), true);
    SCOPED_TRACE(::testing::PrintToString(c.content.substr(0, 40)));
    EXPECT_EQ(c.charset, look.charset());
    EXPECT_EQ(c.line_end_literal, look.line_end_literal());
    EXPECT_EQ(c.line_end_label, look.line_end_label());
  }
}

TEST(LookAtTest, FileThatCannotBeReadIsLoadedAsBefore) {
  testing::TempDir dir;
  // Makes the folder exist, so that the second path below opens onto something that is not a
  // regular file. The CR LF inside must not show in the look.
  dir.Write("folder/f.csv", "a\r\nb\r\n");
  for (const std::string& path :
       {dir.path() + "/missing.csv", dir.path() + "/folder", std::string()}) {
    FileLook look = Look(path, true);
    EXPECT_FALSE(look.scanned) << path;
    EXPECT_EQ("latin1", look.charset());
    EXPECT_EQ("\\n", look.line_end_literal());
  }
}

TEST(LookAtTest, CountsFieldsHonouringQuotesAndEscapes) {
  testing::TempDir dir;
  // The first three data lines have four fields: the semicolons in "b;c", in d\;e and after the
  // doubled quote in "y""z;" separate nothing. The last has three, so Mostly(4) sees 3 * 2 > 4 and
  // Mostly(3) sees 1 * 2 > 4, which fails.
  FileLook look = Look(
      dir.Write("f.csv", "h\na;\"b;c\";d\\;e;f\na;b;c;d\nx;\"y\"\"z;\";w;v\nonly;three;fields\n"),
      true);
  EXPECT_TRUE(look.Mostly(4));
  EXPECT_FALSE(look.Mostly(3));
  EXPECT_EQ(4u, look.CommonFields());
  // Without enclosure a quote is an ordinary byte.
  look = Look(dir.Write("g.txt", "h\na;\"b;c\";d\n"), false);
  EXPECT_EQ(4u, look.CommonFields());
}

TEST(RefuseWideTest, NamesTheFileAndItsEncoding) {
  testing::TempDir dir;
  // The explicit lengths keep the NUL bytes, at the first of which a plain literal would end. The
  // UTF-32 mark begins with the UTF-16 one, FF FE, so the second case fails if the shorter mark is
  // accepted without looking further. The E9 in the name is not valid UTF-8 and must appear
  // escaped as \xe9.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\xFF\xFEh\0\n\0", 6),
       "o arquivo \"d/\\xe9.csv\" está em UTF-16; exporte-o como CSV em UTF-8 ou latin1"},
      {std::string("\xFF\xFE\0\0h\0\0\0", 8),
       "o arquivo \"d/\\xe9.csv\" está em UTF-32; exporte-o como CSV em UTF-8 ou latin1"},
      {"\xEF\xBB\xBFh;i\na;b\n", ""},
  };
  for (const auto& [content, error] : cases) {
    const std::string path = dir.Write("d/\xE9.csv", content);
    FileLook look = Look(path, true);
    EXPECT_EQ(error, RefuseWide(look, "d/\xE9.csv").message()) << error;
  }
  EXPECT_TRUE(RefuseWide(Look(dir.path() + "/missing.csv", true), "missing.csv").ok());
}

TEST(RefuseUnloadableTest, NamesTheFileAndTheLine) {
  testing::TempDir dir;
  const std::string utf8 = "Azul C\xC3\xA9u\n", latin1 = "Azul C\xE9u\n";
  const std::pair<std::string, std::string> cases[] = {
      {"h\n" + utf8 + latin1 + utf8,
       "o arquivo \"f.csv\" mistura UTF-8 e latin1: a linha 3 não é UTF-8 (a linha 2 é); "
       "exporte-o inteiro em UTF-8 ou em latin1"},
      {"h\n" + utf8 + utf8 + utf8 + latin1 + "C\xC3",
       "o arquivo \"f.csv\" mistura UTF-8 e latin1: a linha 5 não é UTF-8 (a linha 2 é); "
       "exporte-o inteiro em UTF-8 ou em latin1"},
      {"h\n" + utf8 + "C\xC3",
       "o arquivo \"f.csv\" parece cortado: a linha 3 termina no meio de um caractere UTF-8"},
      {"h\n" + latin1 + latin1 + utf8, ""},  // a pair that happens to read as UTF-8
      {"h\n" + latin1 + "C\xC3", ""},
      {"h\n" + utf8 + std::string("a\0b\n", 4),
       "o arquivo \"f.csv\" tem bytes NUL, o primeiro na linha 3; exporte-o de novo como texto"},
      {"h\n" + std::string(64 * 1024 + 1, 'x') + "\n",
       "a linha 2 do arquivo \"f.csv\" passa de 64 KiB; nenhuma linha de fórmula é tão longa"},
      {std::string("\xFF\xFEh\0\n\0", 6),
       "o arquivo \"f.csv\" está em UTF-16; exporte-o como CSV em UTF-8 ou latin1"},
      {"\xEF\xBB\xBFh\n" + utf8, ""},
  };
  for (const auto& [content, error] : cases) {
    FileLook look = Look(dir.Write("f.csv", content), true);
    EXPECT_EQ(error, RefuseUnloadable(look, "f.csv").message()) << content.substr(0, 40);
  }
}

}  // namespace
}  // namespace dosacor::load
