#include "internals/load/line_faults.h"

#include <gtest/gtest.h>

#include "internals/brands/delimited.h"
#include "testing/subprocess.h"

namespace dosacor::load {
namespace {

std::vector<std::pair<uint64_t, std::string>> Messages(const std::vector<report::LineFault>& f) {
  std::vector<std::pair<uint64_t, std::string>> messages;
  for (const report::LineFault& fault : f)
    messages.emplace_back(fault.line, fault.code + ": " + fault.message);
  return messages;
}

TEST(LineLayoutOfTest, NamesTheFieldsOfTheList) {
  const LineLayout iquine = loader::DelimitedLines(loader::kIquineFields);
  EXPECT_EQ(10u, iquine.shape.fields);
  EXPECT_EQ("vmls", iquine.names[9]);
  EXPECT_EQ(0b10110010u, iquine.shape.keys);
  EXPECT_EQ(0b1000000000u, iquine.shape.amounts);
  EXPECT_EQ(iquine.shape.amounts, iquine.shape.required);
  const LineLayout header = LineLayoutOf("(@a, @b,\n @c)", {"b"}, {"c"}, false, true);
  EXPECT_EQ(0u, header.shape.fields);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), header.names);
  EXPECT_EQ(0b010u, header.shape.keys);
  EXPECT_EQ(0u, header.shape.required);
}

TEST(LineFaultsOfTest, SaysWhatEachLineLacksOnItsLine) {
  testing::TempDir dir;
  const LineLayout lines = loader::DelimitedLines(loader::kIquineFields);
  const std::string path =
      dir.Write("f.csv",
                "h\n"
                "T;IQ-1;A;;P;B;E;900;C;1,5\n"
                "T;\"IQ\n2\";A;;P;B;E;900;C\n"  // a record on two lines, lacking its amount
                "T;;A;;P;B;E;;C;1,5\n"          // two key fields empty
                "T;IQ-4;A;;P;B;E;900;C;abc\n"
                "T;IQ-5;A;;P;B;E;900;C;\n"
                "T;IQ-6;A;;P");
  const FileLook look = LookAt(openfile::File::Open(path), true, {}, {lines.shape});
  const std::vector<report::LineFault> faults = LineFaultsOf(look, lines, "Iquine");
  EXPECT_EQ((std::vector<std::pair<uint64_t, std::string>>{
                {3, "campos: a linha tem 9 campos; o layout da Iquine tem 10"},
                {5, "chave: campos vazios na chave da fórmula: cor_codigo, capacidade"},
                {6, "valor: o campo vmls não é um número"},
                {7, "valor: o campo vmls está vazio"},
                {8,
                 "campos: a linha tem 5 campos; o layout da Iquine tem 10; o arquivo parece "
                 "cortado"}}),
            Messages(faults));
  EXPECT_EQ(2u, faults[0].lines);
  EXPECT_EQ(
      "o arquivo \"f.csv\" parece cortado na linha 8 (não tem fim de linha e tem 5 dos 10 "
      "campos); nada foi trocado",
      CutFinding(look, lines, "f.csv"));

  // The server's warning on line 6 tells of its amount already.
  std::vector<report::LineFault> settled = faults;
  report::FileLoad load;
  SettleFaults(settled, {{db::Warning{"Warning", 1366, "abc"}, 6, 1}}, load);
  EXPECT_EQ(4u, settled.size());
  EXPECT_EQ(2u, load.wrong_fields);
  EXPECT_EQ(1u, load.empty_keys);
  EXPECT_EQ(1u, load.bad_amounts);
}

TEST(LineFaultsOfTest, CoralCountsTheHeadersFields) {
  testing::TempDir dir;
  const LineLayout lines =
      LineLayoutOf("(@id, @colorid, @can, @shot1)", {"colorid", "can"}, {"shot1"}, false, true);
  const std::string path = dir.Write("a.txt", "A;B;C\n1;C1;800\n2;C2\n3;;\n");
  const FileLook look = LookAt(openfile::File::Open(path), false, {}, {lines.shape});
  EXPECT_EQ((std::vector<std::pair<uint64_t, std::string>>{
                {3, "campos: a linha tem 2 campos; o cabeçalho tem 3"},
                {4, "chave: campos vazios na chave da fórmula: colorid, can"}}),
            Messages(LineFaultsOf(look, lines, "Coral")));
  EXPECT_EQ("", CutFinding(look, lines, "a.txt"));
}

// What makes a file refused whatever the mode, and what still loads with its faulty lines.
TEST(RefusedLayoutTest, RefusesAnotherLayoutAndACutFileOnly) {
  const std::string good = "T;IQ-1;A;;P;B;E;900;C;1,5\n";
  struct Case {
    std::string name, body;
    bool refused;
    uint64_t formula_faults;
  };
  const Case cases[] = {
      {"a clean file", good + good, false, 0},
      {"a last line without a line end but every field", good + good.substr(0, good.size() - 1),
       false, 0},
      {"a last line cut short", good + good + "T;IQ-3;A;;P;B;E;90", true, 0},
      {"a few faulty lines", good + good + good + "T;;A;;P;B;E;900;C;1,5\n", false, 1},
      {"most colour codes empty", good + "T;;A;;P;B;E;900;C;1\nT;;A;;P;B;E;900;C;2\n", true, 2},
      {"most colourants empty", good + "T;IQ;A;;P;B;E;900;;1\nT;IQ;A;;P;B;E;900;;2\n", true, 2},
      {"a colourant empty", good + good + "T;IQ;A;;P;B;E;900;;1\n", false, 1},
      {"most amounts no number", good + "T;IQ;A;;P;B;E;900;C;x\nT;IQ;A;;P;B;E;900;C;\n", true, 2},
      {"most lines of another count",
       good + good + "1;2;3;4;5;6;7;8;9;10;11\n" +
           "1;2;3;4;5;6;7;8;9;10;11\n1;2;3;4;5;6;7;8;9;10;11\n",
       true, 0},
  };
  testing::TempDir dir;
  const LineLayout lines = loader::DelimitedLines(loader::kIquineFields);
  for (const Case& c : cases) {
    const std::string path = dir.Write("f.csv", "h\n" + c.body);
    const FileLook look = LookAt(openfile::File::Open(path), true, {}, lines.Shapes());
    EXPECT_EQ(c.refused, RefusedLayout(look, lines, 10)) << c.name;
    EXPECT_EQ(c.formula_faults, FormulaFaultsOf(look, lines).lines) << c.name;
  }
  const std::string path =
      dir.Write("f.csv", "h\n" + good + "T;;A;;P;B;E;900;C;1\nT;;A;;P;B;E;;C;1\n");
  const FormulaFaults faults =
      FormulaFaultsOf(LookAt(openfile::File::Open(path), true, {}, lines.Shapes()), lines);
  ASSERT_TRUE(faults.first);
  EXPECT_EQ(3u, faults.first->line);
  EXPECT_EQ("campo vazio na chave da fórmula: cor_codigo", faults.first->message);
  const std::string colourless = dir.Write("f.csv", "h\n" + good + "T;IQ;A;;P;B;E;900;;1\n");
  EXPECT_EQ(
      "o campo corante está vazio",
      FormulaFaultsOf(LookAt(openfile::File::Open(colourless), true, {}, lines.Shapes()), lines)
          .first->message);
}

TEST(CountTest, SaysOneOrMany) {
  EXPECT_EQ("1 linha", Count(1, "linha", "linhas"));
  EXPECT_EQ("0 linhas", Count(0, "linha", "linhas"));
  EXPECT_EQ("2 linhas", Count(2, "linha", "linhas"));
}

}  // namespace
}  // namespace dosacor::load
