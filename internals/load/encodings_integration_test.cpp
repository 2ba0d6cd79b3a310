/*
 * Runs the import tool on generated brand files against a scratch database: wide files must be
 * refused with nothing changed, and UTF-8 files with a byte order mark must load whole. IquineText
 * and CoralText build valid deliveries, Wide re-encodes such text, and the fixture's Run hands the
 * result to the tool as a folder for Coral or a file for the others. The refusal test loads good
 * deliveries first, so that the tables hold rows a wrongly accepted file would disturb.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::load {
namespace {

using testing::kCoralHeader;
using testing::kIquineHeader;

// Each record has ten fields, one of them quoted around a semicolon, so a reader that ignored the
// quotes would count eleven. The amount is i % 9 with a decimal comma: "0,5" for record 0, "1,5"
// for record 10.
std::string IquineText(int records) {
  std::string text = kIquineHeader;
  for (int i = 0; i < records; ++i) {
    text += "Tons;IQ-" + std::to_string(i) +
            ";Azul C\xC3\xA9u;\"aviso; leia\";Acr;P;0,9 L;900;Preto;" + std::to_string(i % 9) +
            ",5\n";
  }
  return text;
}

std::string CoralText(int records) {
  std::string text = kCoralHeader;
  for (int i = 1; i <= records; ++i) {
    text += std::to_string(i) + ";CR" + std::to_string(i) +
            ";N;A;3600;PROD;AA;;;;;2;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n";
  }
  return text;
}

// `text` (ASCII) as a spreadsheet's "Unicode text" export writes it.
std::string Wide(const std::string& text, int width, bool big_endian, bool mark) {
  std::string wide;
  // Each input byte becomes one unit of `width` bytes: at width 2, 'A' is 41 00 little-endian and
  // 00 41 big-endian. The two UTF-8 bytes of é become two characters, which does not matter to a
  // test that expects only the encoding's name.
  auto put = [&](char32_t c) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (big_endian ? width - 1 - i : i);
      wide += static_cast<char>((c >> shift) & 0xFF);
    }
  };
  // The mark goes through the same byte order as the text: FF FE in UTF-16 LE, FF FE 00 00 in
  // UTF-32 LE.
  if (mark) put(0xFEFF);
  for (char c : text) put(static_cast<unsigned char>(c));
  return wide;
}

class EncodingsTest : public testing::ScratchTest {
 protected:
  testing::RunOutput Run(const std::string& machine, const std::string& input,
                         const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"-maquina", machine,
                                     machine == "coral" ? "-pasta" : "-arquivo", input};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }
};

TEST_F(EncodingsTest, WideExportsAreRefusedBeforeAnyChange) {
  struct Case {
    std::string name, machine, file, content, encoding;
  };
  const std::string iquine = IquineText(3);
  const Case cases[] = {
      {"UTF-16 LE with a mark", "iquine", "f.csv", Wide(iquine, 2, false, true), "UTF-16"},
      {"UTF-16 BE with a mark", "iquine", "f.csv", Wide(iquine, 2, true, true), "UTF-16"},
      {"UTF-16 LE without one", "iquine", "f.csv", Wide(iquine, 2, false, false), "UTF-16"},
      {"UTF-32 LE with a mark", "iquine", "f.csv", Wide(iquine, 4, false, true), "UTF-32"},
      {"UTF-16 BE for Suvinil", "suvinil", "f.csv", Wide(iquine, 2, true, false), "UTF-16"},
      {"UTF-32 BE among Coral's", "coral", "d/b.txt", Wide(CoralText(2), 4, true, false), "UTF-32"},
  };
  dir_.Write("antes.csv", IquineText(5));
  // Suvinil's in its Sherwin-Williams layout: one more field before the amount.
  std::string suvinil = IquineText(5);
  // Turns ";Preto;3,5" into ";Preto;0,01;3,5". Stepping past the start of the match keeps the loop
  // from finding it again and inserting for ever.
  for (size_t at = 0; (at = suvinil.find(";Preto;", at)) != std::string::npos; at += 9) {
    suvinil.insert(at + 7, "0,01;");
  }
  // Iquine's header is dropped up to its line break, and one of eleven fields, as many as the rows
  // now have, takes its place.
  dir_.Write("antes-sv.csv", suvinil.substr(suvinil.find('\n')).insert(0, "h;h;h;h;h;h;h;h;h;h;h"));
  dir_.Write("antes/a.txt", CoralText(5));
  ASSERT_EQ(0, Run("iquine", "antes.csv").status);
  ASSERT_EQ(0, Run("suvinil", "antes-sv.csv").status);
  ASSERT_EQ(0, Run("coral", "antes").status);
  // A good file beside the wide one: the folder must be refused as a whole. Loading these three
  // records over the five in place would change the checksum.
  dir_.Write("d/a.txt", CoralText(3));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = "dosacor_" + c.machine;
    const std::vector<testing::Row> before = db_->Rows("CHECKSUM TABLE " + table);
    dir_.Write(c.file, c.content);
    testing::RunOutput run = Run(c.machine, c.machine == "coral" ? "d" : c.file);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ("o arquivo \"" + c.file + "\" está em " + c.encoding +
                  "; exporte-o como CSV em UTF-8 ou latin1",
              testing::LastLogMessage(run.err));
    EXPECT_EQ(before, db_->Rows("CHECKSUM TABLE " + table));
    EXPECT_EQ("0", db_->WorkTables());
  }
}

// The mark is part of the header, which the load skips, also when the file is loaded in parts.
TEST_F(EncodingsTest, Utf8WithAMarkLoadsFromTheFirstRow) {
  const std::string kMark = "\xEF\xBB\xBF";
  dir_.Write("f.csv", kMark + IquineText(200));
  dir_.Write("d/a.txt", kMark + CoralText(200));
  for (const char* connections : {"1", "2"}) {
    SCOPED_TRACE(std::string("-conexoes ") + connections);
    // Forced: the second pass loads the same files again, which would otherwise be skipped.
    testing::RunOutput run = Run("iquine", "f.csv", {"-conexoes", connections, "-forcar"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("arquivo \"f.csv\": lidas 200, gravadas 200, "
                                              "ignoradas 0, avisos 0, codificação utf8mb4"))
        << run.err;
    // Record 0 is the first line after the header, the one lost if the mark upset the header skip.
    EXPECT_EQ((std::vector<testing::Row>{{"TONS", "IQ-0", "Azul C\xC3\xA9u", "0.50"}}),
              db_->Rows("SELECT colecao, cor_codigo, CONVERT(cor_nome USING utf8mb4), mls FROM "
                        "dosacor_iquine WHERE cor_codigo = 'IQ-0'"));

    run = Run("coral", "d", {"-conexoes", connections, "-forcar"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("avisos 0")) << run.err;
    EXPECT_EQ((std::vector<testing::Row>{{"1", "CR1"}}),
              db_->Rows("SELECT recordid, colorid FROM stg_coral WHERE recordid = 1"));
    EXPECT_EQ("200", db_->Value("SELECT COUNT(*) FROM dosacor_coral"));
  }
}

}  // namespace
}  // namespace dosacor::load
