/*
 * Checks a scan's results against hand-worked ones: encodings, line numbers, field counts, cuts,
 * faults and bad lines. Most tests hold a table of short inputs and pass each to ScanText, which
 * feeds it to a new Scanner in one piece. Two tests drive the Scanner themselves, because they
 * compare ways of splitting the same input. The last two run ScanFile on real paths in a temporary
 * directory, and one of them uses ScanText's result as the reference.
 */
#include "pkg/textscan/textscan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace dosacor::textscan {
namespace {

// Takes the options by value, so that setting expected_size leaves the caller's copy alone.
// Without that size the cuts would have no target and the input would stay one chunk.
Scan ScanText(std::string_view text, Options options = {}) {
  options.expected_size = text.size();
  Scanner scanner(options);
  scanner.Feed(text);
  return scanner.Finish();
}

TEST(ScannerTest, TellsTheEncoding) {
  struct Case {
    std::string text;
    Encoding want;
  };
  // The refused rows sit just past the limits of the second byte: after E0 it starts at A0, after
  // F0 at 90, after ED it ends at 9F and after F4 at 8F. So F4 8F BF BF, the last code point,
  // passes in the fourth row, while F4 90 80 80 is refused.
  const Case cases[] = {
      {"", Encoding::kLatin1},
      {"only ascii\n", Encoding::kLatin1},
      {"Cole\xC3\xA7\xC3\xA3o\n", Encoding::kUtf8},
      {"\xF0\x9F\x8E\xA8 and \xEF\xBF\xBF and \xF4\x8F\xBF\xBF", Encoding::kUtf8},
      {"Cole\xE7\xE3o\n", Encoding::kLatin1},           // latin1 accents
      {"\xC0\x80", Encoding::kLatin1},                  // overlong NUL
      {"\xE0\x9F\xBF", Encoding::kLatin1},              // overlong three-byte
      {"\xF0\x8F\xBF\xBF", Encoding::kLatin1},          // overlong four-byte
      {"\xED\xA0\x80", Encoding::kLatin1},              // surrogate
      {"\xF4\x90\x80\x80", Encoding::kLatin1},          // above U+10FFFF
      {"\xC3\xA7 then a cut \xC3", Encoding::kLatin1},  // truncated at the end
      {"\xC3\xA7\xA7", Encoding::kLatin1},              // stray continuation
      {"\xE2\x82x", Encoding::kLatin1},                 // sequence broken by ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ScanText(c.text).encoding) << c.text;
}

// "Unicode text" from a spreadsheet, with and without a byte-order mark, against one-byte files.
TEST(ScannerTest, TellsWideEncodings) {
  // Widening byte by byte is right for latin1 text, whose bytes equal their Unicode code points:
  // 'c' becomes 63 00, or 00 63 in big-endian order. The braces list the two characters; in
  // parentheses they would be read as a count and a fill character.
  auto utf16 = [](std::string_view text, bool big_endian) {
    std::string wide;
    for (char c : text) wide += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return wide;
  };
  auto utf32 = [](std::string_view text, bool big_endian) {
    std::string wide;
    for (char c : text) {
      wide += big_endian ? std::string{'\0', '\0', '\0', c} : std::string{c, '\0', '\0', '\0'};
    }
    return wide;
  };
  const std::string csv = "colecao;cor\r\nTons;Azul C\xE9u\r\n";
  struct Case {
    std::string name, text;
    Wide want;
  };
  // FF FE begins both little-endian marks, so the four-byte mark has to win over the two-byte one.
  // The two UTF-32 marks need an explicit length, since a literal holding NULs would otherwise end
  // at the first. AC 20 is a UTF-16 unit without a NUL: the pattern must hold though one unit
  // breaks it, and a single NUL in one-byte text must not make a pattern.
  const Case cases[] = {
      {"latin1", csv, Wide::kNone},
      {"UTF-8 with a mark", "\xEF\xBB\xBF" + csv, Wide::kNone},
      {"empty", "", Wide::kNone},
      {"a stray NUL", csv + std::string(1, '\0') + csv, Wide::kNone},
      {"UTF-16 LE with a mark", "\xFF\xFE" + utf16(csv, false), Wide::kUtf16},
      {"UTF-16 BE with a mark", "\xFE\xFF" + utf16(csv, true), Wide::kUtf16},
      {"UTF-16 LE without one", utf16(csv, false), Wide::kUtf16},
      {"UTF-16 BE without one", utf16(csv, true), Wide::kUtf16},
      {"UTF-16 LE of one letter", utf16("a\n", false), Wide::kUtf16},
      {"UTF-16 with a character beyond latin1", utf16(csv, false) + "\xAC\x20", Wide::kUtf16},
      {"UTF-32 LE with a mark", std::string("\xFF\xFE\0\0", 4) + utf32(csv, false), Wide::kUtf32},
      {"UTF-32 BE with a mark", std::string("\0\0\xFE\xFF", 4) + utf32(csv, true), Wide::kUtf32},
      {"UTF-32 LE without one", utf32(csv, false), Wide::kUtf32},
      {"UTF-32 BE without one", utf32(csv, true), Wide::kUtf32},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, ScanText(c.text).wide) << c.name;
}

TEST(ScannerTest, PlacesRecordsThatSpanLines) {
  // The header and b hold enclosed LFs, c an escaped one, e an enclosed CR LF.
  const std::string text = "\"h\n1\";h\na\nb;\"x\ny\nz\"\nc\\\nd\n\"e\r\nf\"\r\ng\n";
  Scan scan = ScanText(text, Options{.enclosed = true});
  // The second number is a running total: the header adds 1 line, b adds 2 (3), c adds 1 (4) and e
  // adds 1 (5).
  EXPECT_EQ((std::vector<Spanning>{{0, 1}, {2, 3}, {3, 4}, {4, 5}}), scan.spanning);
  // A record's first line is its number, plus one, plus the extra lines before it: record 3 starts
  // at 3 + 1 + 3 = 7 and takes 4 - 3 + 1 = 2 lines.
  const Lines want[] = {{1, 2}, {3, 1}, {4, 3}, {7, 2}, {9, 2}, {11, 1}};
  for (uint64_t record = 0; record < std::size(want); ++record) {
    EXPECT_EQ(want[record], LinesOf(scan, record)) << record;
  }
  // With no spanning record the line is simply the record number plus one.
  EXPECT_EQ((Lines{3, 1}), LinesOf(ScanText("h\na\nb\n"), 2));
}

TEST(ScannerTest, CountsLineEnds) {
  struct Case {
    std::string text;
    uint64_t crlf, bare_lf, lines;
    LineEnds want;
  };
  // A CR without an LF ends no line, so "a\r" is one unended line. In "\r\n\n" the second LF
  // follows an LF, not a CR, and counts as bare.
  const Case cases[] = {
      {"", 0, 0, 0, LineEnds::kNone},
      {"a\r", 0, 0, 1, LineEnds::kNone},
      {"a\nb", 0, 1, 2, LineEnds::kLf},
      {"a\r\nb\r\n", 2, 0, 2, LineEnds::kCrLf},
      {"\r\n\n", 1, 1, 2, LineEnds::kMixed},
      // Escaped and enclosed LFs are raw LFs all the same.
      {"h\n\"a\r\nb\";c\\\n\n", 1, 3, 4, LineEnds::kMixed},
  };
  for (const Case& c : cases) {
    Scan scan = ScanText(c.text, Options{.enclosed = true});
    EXPECT_EQ(c.crlf, scan.crlf) << c.text;
    EXPECT_EQ(c.bare_lf, scan.bare_lf) << c.text;
    EXPECT_EQ(c.lines, scan.lines) << c.text;
    EXPECT_EQ(c.want, scan.line_ends) << c.text;
    EXPECT_EQ(c.text.size(), scan.bytes);
  }
}

TEST(ScannerTest, CountsFieldsAsTheServerSplitsThem) {
  struct Case {
    bool enclosed;
    std::string text;
    std::map<uint64_t, uint64_t> want;
  };
  // The header is left out of the counts, but a last record without an LF is in them. The same
  // bytes appear with and without enclosure: "a;b LF c";d is one record of 2 fields when quotes
  // enclose, and two records of 2 fields when they are ordinary bytes.
  const Case cases[] = {
      {true, "", {}},
      {true, "h;h;h\n", {}},
      {true, "h\na;b;c\n\nd\n", {{1, 2}, {3, 1}}},
      {true, "h\na;b", {{2, 1}}},
      {true, "h\r\na;b\r\n\r\n", {{1, 1}, {2, 1}}},
      {false, "h\na\\;b;c\\\nd;e\n", {{3, 1}}},
      {true, "h\n\"a;b\nc\";d\n", {{2, 1}}},
      {false, "h\n\"a;b\nc\";d\n", {{2, 2}}},
      {true, "h\n\"a\"\";b\";c\n", {{2, 1}}},  // doubled quote
      {true, "h\na\"b;c\"d\n", {{2, 1}}},      // quotes not leading a field
      {true, "h\n\"a\"b;c\";d\n", {{2, 1}}},   // a quote not followed by an end is content
      {true, "h\n\"a\\\";b\";c\n", {{2, 1}}},  // an escaped quote does not close
      {true, "h\n\\\"a;b\n", {{2, 1}}},        // nor does it open
      {true, "h\n\"a\"\r\nb;c\r\n", {{1, 1}, {2, 1}}},
      {true, "h\n\"a\"\rb\";c\n", {{2, 1}}},  // quote and CR without LF are content
      {true, "h\n\"a;b\n", {{1, 1}}},         // enclosure open at the end
      {true, "h\n;;\n\"\"\n", {{1, 1}, {3, 1}}},
  };
  for (const Case& c : cases) {
    Scan scan = ScanText(c.text, Options{.enclosed = c.enclosed});
    EXPECT_EQ(c.want, scan.field_counts) << c.text;
    uint64_t records = 0;
    for (const auto& [fields, n] : c.want) records += n;
    EXPECT_EQ(records, scan.records_counted) << c.text;
  }
}

TEST(ScannerTest, CountsOnlyTheFirstRecords) {
  // The records of three and four fields lie past the limit of 2 and must leave no trace in the
  // map.
  Scan scan = ScanText("h\na\nb;c\nd;e;f\ng;h;i;j\n", Options{.counted_records = 2});
  EXPECT_EQ((std::map<uint64_t, uint64_t>{{1, 1}, {2, 1}}), scan.field_counts);
  EXPECT_EQ(2u, scan.records_counted);
}

// Records of ten bytes after a header of ten: "header...\n", "0000;abcd\n", ...
std::string TenByteRecords(int n) {
  std::string text = "header;xx\n";
  char record[16];
  for (int i = 0; i < n; ++i) {
    // Four digits keep the record at ten bytes for i up to 9999, so record i starts at offset 10 *
    // (i + 1), on line i + 2. The expected cuts rely on this.
    std::snprintf(record, sizeof record, "%04d;abcd\n", i);
    text += record;
  }
  return text;
}

TEST(ScannerTest, CutsNearEvenShares) {
  struct Case {
    std::string text;
    uint64_t chunks;
    std::vector<Chunk> want;
  };
  const std::string hundred = TenByteRecords(99);  // 1000 bytes
  const std::string quoted = "h\nrecord 1\n\"a\nb\nc\nd\";e\nf\n";
  const Case cases[] = {
      {hundred, 1, {{0, 1000, 1}}},
      {hundred, 4, {{0, 250, 1}, {250, 500, 26}, {500, 750, 51}, {750, 1000, 76}}},
      {hundred, 3, {{0, 340, 1}, {340, 670, 35}, {670, 1000, 68}}},
      // The header and one data record stay together, and the last LF is no cut.
      {"header\nrecord\n", 2, {{0, 14, 1}}},
      {"h\nr1\nr2\nr3\n", 100, {{0, 5, 1}, {5, 8, 3}, {8, 11, 4}}},
      {"", 3, {{0, 0, 1}}},
      // Aimed inside the enclosed field, the cut waits for its record's end.
      {quoted, 2, {{0, 23, 1}, {23, 25, 7}}},
  };
  for (const Case& c : cases) {
    Scan scan = ScanText(c.text, Options{.enclosed = true, .chunks = c.chunks});
    EXPECT_EQ(c.want, scan.chunks) << c.text.substr(0, 40) << " in " << c.chunks;
  }
}

// A file large enough to leave the counted records behind, with every construct in it.
std::string Mixed() {
  // The literal is split because a hexadecimal escape takes every hex digit after it: the d would
  // join B3.
  std::string text =
      "c\xC3\xB3"
      "d;nome;\"nota\"\r\n";
  // With enclosure, a round adds a record of three fields over three lines, with an enclosed and
  // an escaped LF. Every seventh round adds two more: one with a quote inside a plain field and a
  // CR inside an enclosed one, then an empty record.
  for (int i = 0; i < 300; ++i) {
    text += "IQ-" + std::to_string(i) + ";\"Azul; \"\"C\xC3\xA9u\"\"\n2\";a\\;b\\\nc\r\n";
    if (i % 7 == 0) text += "x\"y;\"open\rquote\"\"\"\r\n\n";
  }
  // The input ends inside an open enclosure, so Finish has an unended record to deal with.
  return text + "\"unterminated;\nfield";
}

TEST(ScannerTest, GivesTheSameScanWhateverTheSplit) {
  const std::string text = Mixed();
  for (bool enclosed : {false, true}) {
    Options options{.enclosed = enclosed, .counted_records = 50, .chunks = 7};
    options.layouts = {Layout{.fields = 3, .keys = 0b1, .amounts = 0b100}, Layout{.keys = 0b10}};
    Scan whole = ScanText(text, options);
    EXPECT_GT(whole.faulty, 0u);
    EXPECT_EQ(Encoding::kUtf8, whole.encoding);
    EXPECT_EQ(7u, whole.chunks.size());
    // ScanText set the size in its own copy of the options; the scanners below need it here, or
    // they would make one chunk and differ from `whole`.
    options.expected_size = text.size();
    // Pieces of one byte part every pair that has to be read together: CR LF, a doubled quote, a
    // backslash and its byte, the bytes of a character. The scanner must carry that state from one
    // Feed to the next.
    for (size_t piece : {1, 3, 15, 16, 17, 4096}) {
      Scanner scanner(options);
      for (size_t at = 0; at < text.size(); at += piece) {
        scanner.Feed(std::string_view(text).substr(at, piece));
      }
      // Compares the whole Scan, digest, faults and spanning records included, so a field added to
      // Scan is checked here too.
      EXPECT_EQ(whole, scanner.Finish()) << "pieces of " << piece;
    }
  }
}

// Fields 0 and 1 are keys, 2 an amount that must be there and 3 one that may be empty.
constexpr Layout kFour{.fields = 4, .keys = 0b11, .amounts = 0b1100, .required = 0b100};

TEST(ScannerTest, JudgesEveryRecordAgainstTheLayout) {
  struct Case {
    std::string name;
    bool enclosed;
    std::string text;
    std::vector<Faulty> want;
  };
  // The expected values are record, fields, empty mask, not-number mask and unended. A mask tells
  // all that was found in a faulty record, not just what made it fail: ";b;1;" gives 0b1001, the
  // empty key 0 and the empty field 3, which alone would be allowed. Fields a short record lacks
  // are not marked empty. The 40 digits exceed the kFieldKept bytes kept of a field, and count as
  // no number.
  const Case cases[] = {
      {"clean", true, "h\na;b;1,5;\na;b; 2.25 ;-3\n", {}},
      {"short and long", true, "h\na;b;1\na;b;1;2;3\n", {{1, 3, 0, 0, false}, {2, 5, 0, 0, false}}},
      {"a blank line", true, "h\na;b;1;2\n\n", {{2, 1, 0b1, 0, false}}},
      {"empty keys",
       true,
       "h\n;b;1;\na; ;1;\n\\N;b;1;\nNULL;b;1;\n",
       {{1, 4, 0b1001, 0, false},
        {2, 4, 0b1010, 0, false},
        {3, 4, 0b1001, 0, false},
        {4, 4, 0b1001, 0, false}}},
      {"the bare word NULL is text without enclosure", false, "h\nNULL;b;1;\n", {}},
      {"enclosed fields", true, "h\n\"a\";\"\";\"0,5\";\"\"\n", {{1, 4, 0b1010, 0, false}}},
      {"amounts",
       true,
       "h\na;b;abc;\na;b;;\na;b;1;1e3\na;b;1.234,5;\na;b;,5;+2\n",
       {{1, 4, 0b1000, 0b100, false},
        {2, 4, 0b1100, 0, false},
        {3, 4, 0, 0b1000, false},
        {4, 4, 0b1000, 0b100, false}}},
      {"a long amount",
       true,
       "h\na;b;" + std::string(40, '1') + ";\n",
       {{1, 4, 0b1000, 0b100, false}}},
      {"an escaped separator", true, "h\na;b;1\\;5;\n", {{1, 4, 0b1000, 0b100, false}}},
      {"CR LF", true, "h\r\na;b;1;2\r\n", {}},
      {"unended and short", true, "h\na;b;1;2\na;b", {{2, 2, 0, 0, true}}},
      {"unended and whole", true, "h\na;b;1;2", {}},
  };
  for (const Case& c : cases) {
    Scan scan = ScanText(c.text, Options{.enclosed = c.enclosed, .layouts = {kFour}});
    EXPECT_EQ(c.want, scan.faults) << c.name;
    EXPECT_EQ(c.want.size(), scan.faulty) << c.name;
  }
}

TEST(ScannerTest, JudgesAgainstTheHeaderWhenTheLayoutSaysSo) {
  // A default Layout still judges the number of fields, unlike an empty list of layouts, which
  // judges nothing. The header has 3, so record 2 with its 2 fails.
  Scan scan = ScanText("a;b;c\n1;2;3\n1;2\n", Options{.layouts = {Layout{}}});
  EXPECT_EQ(3u, scan.header_fields);
  EXPECT_EQ((std::vector<Faulty>{{2, 2, 0, 0, false}}), scan.faults);
}

TEST(ScannerTest, KeepsTheFirstFaultsAndCountsTheRest) {
  std::string text = "h\n";
  // A record "x" has one field where kFour wants four, so each one is faulty.
  for (uint64_t i = 0; i < kFaultsKept + 5; ++i) text += "x\n";
  Scan scan = ScanText(text, Options{.layouts = {kFour}});
  EXPECT_EQ(kFaultsKept, scan.faults.size());
  EXPECT_EQ(kFaultsKept + 5, scan.faulty);
}

TEST(FaultOfTest, GivesTheFirstFaultThatApplies) {
  struct Case {
    Faulty record;
    Fault want;
  };
  // The second row has all three faults and the third an empty key beside an empty required
  // amount; the order of the checks decides which is given. Bits outside the layout's masks must
  // be ignored, since a record's masks cover the fields named by any layout.
  const Case cases[] = {
      {{1, 4, 0, 0, false}, Fault::kNone},
      {{1, 3, 0b1, 0b100, false}, Fault::kFields},
      {{1, 4, 0b101, 0, false}, Fault::kEmptyKey},
      {{1, 4, 0b100, 0, false}, Fault::kAmount},   // a required amount empty
      {{1, 4, 0b1000, 0, false}, Fault::kNone},    // an amount that may be empty
      {{1, 4, 0, 0b1000, false}, Fault::kAmount},  // not a number
      {{1, 4, 0, 0b10000, false}, Fault::kNone},   // a field no layout names
  };
  for (const Case& c : cases) {
    // The header's 7 fields must not matter to kFour, which states its own 4; the two checks after
    // the loop use a layout that does take the header's number.
    EXPECT_EQ(c.want, FaultOf(c.record, kFour, 7)) << c.record.fields << " " << c.record.empty;
  }
  EXPECT_EQ(Fault::kNone, FaultOf({1, 7, 0, 0, false}, Layout{}, 7));
  EXPECT_EQ(Fault::kFields, FaultOf({1, 4, 0, 0, false}, Layout{}, 7));
}

TEST(ScannerTest, WeighsUtf8AgainstWhatIsNot) {
  struct Case {
    std::string name, text;
    uint64_t characters, non_utf8, first_utf8, first_non_utf8;
    bool cut;
    Encoding encoding;
  };
  // A byte-order mark is a valid three-byte character and is enough for kUtf8. An incomplete
  // sequence at the end sets `cut` and adds nothing to either count, whereas E2 82 broken by x
  // adds its 2 bytes to the bad ones. A lone E9 before an LF is found bad when the LF is read, but
  // must be reported on its own line, 3, not on the next.
  const Case cases[] = {
      {"ascii", "a\nb\n", 0, 0, 0, 0, false, Encoding::kLatin1},
      {"utf-8", "h\nCole\xC3\xA7\xC3\xA3o\n", 2, 0, 2, 0, false, Encoding::kUtf8},
      {"byte-order mark", "\xEF\xBB\xBFh\nx\n", 1, 0, 1, 0, false, Encoding::kUtf8},
      {"latin1", "h\nCole\xE7\xE3o\nAzul C\xE9u\n", 0, 3, 0, 2, false, Encoding::kLatin1},
      {"one latin1 line in utf-8", "h\n\xC3\xA7\xC3\xA3\nC\xE9u\n\xC3\xA9\n", 3, 1, 2, 3, false,
       Encoding::kLatin1},
      {"a latin1 accent at a line end", "h\n\xC3\xA7\xC3\xA3\xC3\xA9\nC\xE9\n", 3, 1, 2, 3, false,
       Encoding::kLatin1},
      {"latin1 pairs that happen to be utf-8", "\xC3\xA9\nCole\xE7\xE3o\n\xE9\n", 1, 3, 1, 2, false,
       Encoding::kLatin1},
      {"cut inside the last character", "h\n\xC3\xA7\n\xE2\x82", 1, 0, 2, 0, true,
       Encoding::kLatin1},
      {"a broken three-byte sequence", "\xE2\x82x\n", 0, 2, 0, 1, false, Encoding::kLatin1},
  };
  for (const Case& c : cases) {
    // The second size is larger than the text, which then goes in with one Feed; pieces of one
    // byte split all the multi-byte sequences.
    for (size_t piece : {size_t{1}, c.text.size() + 1}) {
      Scanner scanner(Options{});
      for (size_t at = 0; at < c.text.size(); at += piece) {
        scanner.Feed(std::string_view(c.text).substr(at, piece));
      }
      Scan scan = scanner.Finish();
      EXPECT_EQ(c.characters, scan.utf8_characters) << c.name;
      EXPECT_EQ(c.non_utf8, scan.non_utf8_bytes) << c.name;
      EXPECT_EQ(c.first_utf8, scan.first_utf8_line) << c.name;
      EXPECT_EQ(c.first_non_utf8, scan.first_non_utf8_line) << c.name;
      EXPECT_EQ(c.cut, scan.utf8_cut) << c.name;
      EXPECT_EQ(c.encoding, scan.encoding) << c.name;
    }
  }
}

TEST(ScannerTest, FindsNulBytesAndLongLines) {
  const std::string longest(kLongestLine, 'x');
  const std::string nul(1, '\0');
  struct Case {
    std::string name, text;
    uint64_t nul_line, long_line;
  };
  // A line of exactly kLongestLine bytes passes, ended or not, and one more byte makes it long.
  // The CR of a CR LF counts towards the length, so the same line ended by CR LF is too long. A
  // backslash before a NUL does not hide it.
  const Case cases[] = {
      {"clean", "h\n" + longest + "\n" + longest, 0, 0},
      {"a NUL", "h\na\nb" + nul + "c\n", 3, 0},
      {"an escaped NUL", "h\na\\" + nul + "\n", 2, 0},
      {"a long line", "h\n" + longest + "x\nb\n", 0, 2},
      {"a long last line", "h\nb\n" + longest + "x", 0, 3},
      {"a long line of CR LF", "h\r\n" + longest + "\r\n", 0, 2},
  };
  for (const Case& c : cases) {
    Scan scan = ScanText(c.text);
    EXPECT_EQ(c.nul_line, scan.nul_line) << c.name;
    EXPECT_EQ(c.long_line, scan.long_line) << c.name;
  }
}

// GoogleTest builds a new fixture for each test, so the directory is made and removed around each.
// The process id in its name keeps test processes running at the same time apart.
class ScanFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("textscan_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
};

TEST_F(ScanFileTest, ScansTheFileAsWhole) {
  const std::string text = Mixed();
  const std::string path = dir_ / "a.csv";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ScanFile opens it. Binary mode keeps the CR and LF bytes as they are.
  std::ofstream(path, std::ios::binary) << text;
  // expected_size stays 0 here: the chunks can equal ScanText's only if ScanFile takes the size
  // from the file.
  Options options{.enclosed = true, .chunks = 3};
  Result<Scan> scan = ScanFile(path, options);
  ASSERT_TRUE(scan.ok()) << scan.status().message();
  EXPECT_EQ(ScanText(text, options), scan.value());
  EXPECT_EQ(sha256::Hex(text), scan.value().sha256);
}

TEST_F(ScanFileTest, RefusesWhatIsNoRegularFile) {
  const std::string missing = dir_ / "missing.csv";
  const std::string fifo = dir_ / "fifo";
  // Nothing writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {dir_, "open " + dir_.string() + ": is a directory"},
      {fifo, "open " + fifo + ": not a regular file"},
      {"/dev/null", "open /dev/null: not a regular file"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, ScanFile(c.path, Options{}).status().message());
  }
}

}  // namespace
}  // namespace dosacor::textscan
