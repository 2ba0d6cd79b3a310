#include "internals/brands/stored_rows.h"

#include <gtest/gtest.h>

#include "internals/brands/delimited.h"

namespace dosacor::loader {
namespace {

// The upper case of latin1_swedish_ci for the letters these lines hold.
StoredForm Form() {
  StoredForm form;
  for (int i = 0; i < 256; ++i) {
    const bool lower = (i >= 'a' && i <= 'z') || (i >= 0xe0 && i <= 0xfe && i != 0xf7);
    form.upper[static_cast<size_t>(i)] = static_cast<unsigned char>(lower ? i - 32 : i);
  }
  form.widths = {60, 40, 200, 200, 10, 40, 40};
  return form;
}

const StoredForm kForm = Form();
const FieldTargets kIquine = *FieldTargetsOf(kIquineFields);

std::optional<std::string> Converted(const std::string& line, bool utf8 = false) {
  StoredRows rows({&kForm, &kIquine, utf8, false, false, nullptr});
  std::optional<std::string> row = rows.Convert(line);
  // The id is the MD5 of the stored key: checked against the server's elsewhere.
  if (row) row->erase(row->rfind(';'));
  return row;
}

TEST(StoredRowsTest, ConvertsALineAsTheLoadStatementWould) {
  const std::pair<std::string, std::string> cases[] = {
      {" Tons ;iq-1; Azul C\xE9u ;x;acr\xEDlico; p ;0,9 L;0900;preto;38,54",
       "TONS;IQ-1;Azul C\xE9u;ACR\xCDLICO;P;0,9 L;900;PRETO;38.54"},
      {"\"Tons\";\"IQ-1\";\"\";\"aviso; leia\";A;B;C;0;D;\"007\"", "TONS;IQ-1;;A;B;C;0;D;7.00"},
      {";IQ-1;;;A;B;C;1;D;0.5", ";IQ-1;;A;B;C;1;D;0.50"},
      {"t;IQ-1;n;;A;B;C;1;D;12345678,9", "T;IQ-1;n;A;B;C;1;D;12345678.90"},
      {"t;IQ-1;n;NULL;A;B;C;1;D;1", "T;IQ-1;n;A;B;C;1;D;1.00"},
  };
  for (const auto& [line, row] : cases) EXPECT_EQ(row, Converted(line)) << line;
  EXPECT_EQ("T;IQ-1;C\xE9u;A\xC7\xC3O;B;C;1;D;1.00", Converted("t;iq-1;Céu;;ação;b;c;1;d;1", true));
}

// Every line whose outcome the server decides with a warning, or by reading something into it,
// is left to the server.
TEST(StoredRowsTest, LeavesTheServerWhatItWouldWarnAbout) {
  const std::string ok = "t;IQ-1;n;;A;B;C;1;D;1";
  ASSERT_TRUE(Converted(ok));
  const std::string lines[] = {
      "",
      "t;IQ-1;n;;A;B;C;1;D",             // too few fields
      "t;IQ-1;n;;A;B;C;1;D;1;2",         // too many
      "t;IQ-1;n;;A;B;C;1;D;1,555",       // rounded
      "t;IQ-1;n;;A;B;C;1;D;1,",          // no decimals after the comma
      "t;IQ-1;n;;A;B;C;1;D;,5",          // no whole part
      "t;IQ-1;n;;A;B;C;1;D;1.000,5",     // a thousands separator
      "t;IQ-1;n;;A;B;C;1;D;-1",          // a sign
      "t;IQ-1;n;;A;B;C;1;D; 1",          // a blank
      "t;IQ-1;n;;A;B;C;1;D;123456789",   // beyond DECIMAL(10,2)
      "t;IQ-1;n;;A;B;C;1;D;",            // no amount
      "t;IQ-1;n;;A;B;C;;D;1",            // no capacity
      "t;IQ-1;n;;A;B;C;1234567890;D;1",  // beyond INT
      "t;IQ-1;n;;A;B;C;9 L;D;1",         // not a number
      "t;IQ-1;NULL;;A;B;C;1;D;1",        // read as NULL
      "t;IQ-1;null;;A;B;C;1;D;1",
      "t;IQ-1; null ;;A;B;C;1;D;1",                   // sent as the word NULL
      "t;IQ-1;\\N;;A;B;C;1;D;1",                      // an escape
      "t;IQ-1;a\"b;;A;B;C;1;D;1",                     // a quote inside a field
      "t;IQ-1;\"a\"b;;A;B;C;1;D;1",                   // a quote that does not end the field
      "t;IQ-1;\"a;b\";;A;B;C;1;D;1",                  // a semicolon in a column's value
      "t;IQ-1;\"ab;;A;B;C;1;D;1",                     // an enclosure never closed
      "t;IQ-1;a\tb;;A;B;C;1;D;1",                     // a control byte
      "t;IQ-1;n;;A;B;C;1;D;1\r",                      // a CR in a file of LF lines
      std::string(61, 'c') + ";IQ-1;n;;A;B;C;1;D;1",  // longer than colecao
      "t;" + std::string(41, 'c') + ";n;;A;B;C;1;D;1",
  };
  for (const std::string& line : lines) EXPECT_FALSE(Converted(line)) << line;
  // The width counts characters before the trimming, as the column takes the field.
  EXPECT_TRUE(Converted(std::string(60, 'c') + ";IQ-1;n;;A;B;C;1;D;1"));
  EXPECT_FALSE(Converted(" " + std::string(60, 'c') + ";IQ-1;n;;A;B;C;1;D;1"));
  // In UTF-8, only the letters latin1 holds.
  EXPECT_TRUE(Converted("t;IQ-1;é ÿ ß;;A;B;C;1;D;1", true));
  for (const char* line : {"t;IQ-1;€;;A;B;C;1;D;1", "t;IQ-1;Ł;;A;B;C;1;D;1",
                           "t;IQ-1;\xC2\x85;;A;B;C;1;D;1", "t;IQ-1;\xE9;;A;B;C;1;D;1"}) {
    EXPECT_FALSE(Converted(line, true)) << line;
  }
}

// The lines converted are sent whole, each with an LF; the part's header is taken and not sent;
// the first line the server must read ends the conversion there, on a line's start.
TEST(StoredRowsTest, StopsOnALineStart) {
  const std::string header = "colecao;cor_codigo;cor_nome;aviso;produto;base;embalagem;c;d;ml\r\n";
  const std::string good = "t;IQ-1;n;;A;B;C;1;D;1\r\n";
  const std::string text = header + good + good + "t;IQ-1;n;;A;B;C;1;D;1,555\r\n" + good;
  for (size_t piece : {1, 7, 4096}) {
    SCOPED_TRACE(piece);
    StoredRows rows({&kForm, &kIquine, false, /*crlf=*/true, /*header=*/true, nullptr});
    std::string out;
    for (size_t at = 0; at < text.size(); at += piece) {
      if (!rows.Feed(std::string_view(text).substr(at, piece), &out)) break;
    }
    rows.End(&out);
    EXPECT_TRUE(rows.stopped());
    EXPECT_EQ(header.size() + 2 * good.size(), rows.taken());
    EXPECT_EQ(3u, rows.lines());
    EXPECT_EQ(2u, rows.rows());
    ASSERT_EQ(2u, std::count(out.begin(), out.end(), '\n'));
    EXPECT_EQ(std::string::npos, out.find('\r'));
  }
  // A last line without its line end is converted too; a part that never met a doubtful line
  // took all of it.
  StoredRows rows({&kForm, &kIquine, false, false, /*header=*/false, nullptr});
  std::string out;
  EXPECT_TRUE(rows.Feed("t;IQ-1;n;;A;B;C;1;D;1\nt;IQ-2;n;;A;B;C;1;D;2", &out));
  rows.End(&out);
  EXPECT_FALSE(rows.stopped());
  EXPECT_EQ(2u, rows.rows());
  EXPECT_EQ(43u, rows.taken());
}

TEST(StoredRowsTest, FieldTargetsNeedEveryColumnOnce) {
  EXPECT_TRUE(FieldTargetsOf(kIquineFields));
  EXPECT_TRUE(FieldTargetsOf(kSwFields));
  EXPECT_TRUE(FieldTargetsOf(kCanonicalFields));
  EXPECT_EQ((std::vector<int>{0, 1, 2, -1, 3, 4, 5, 6, 7, 8}),
            FieldTargetsOf(kIquineFields)->columns);
  EXPECT_FALSE(FieldTargetsOf("(colecao, cor_codigo, cor_nome, produto, base, embalagem, @vmls)"));
  EXPECT_FALSE(
      FieldTargetsOf("(colecao, colecao, cor_codigo, cor_nome, produto, base, embalagem, "
                     "capacidade, corante, @vmls)"));
  EXPECT_FALSE(
      FieldTargetsOf("(colecao, cor_codigo, cor_nome, produto, base, embalagem, "
                     "capacidade, corante, mls)"));
}

}  // namespace
}  // namespace dosacor::loader
