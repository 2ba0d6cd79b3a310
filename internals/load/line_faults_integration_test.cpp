// Whole runs over deliveries whose lines lost or garbled a field, and over files the server could
// not load as they are.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pkg/unicode/unicode.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/reported_run.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::load {
namespace {

using testing::kCoralHeader;
using testing::kIquineHeader;

std::string Iquine(const std::string& code, const std::string& capacity = "900",
                   const std::string& amount = "1,5") {
  return "Tons;" + code + ";Azul;;Acr\xEDlico;P;0,9 L;" + capacity + ";Preto;" + amount;
}

std::string Coral(const std::string& id, const std::string& colour, const std::string& can,
                  const std::string& shot) {
  return id + ";" + colour + ";N;A;" + can + ";PROD;AA;BB;;;;2;" + shot +
         ";;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n";
}

// A rejected line as the rejects file has it.
struct Row {
  uint64_t line;
  std::string code, content;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.line << " " << row.code << " " << ::testing::PrintToString(row.content);
}

class LineFaultsTest : public testing::ReportedRunTest {
 protected:
  // The rows of the rejects file, header left out. Its texts are quoted, quotes doubled, and
  // these lines hold neither quotes nor line feeds.
  std::vector<Row> Rejected() const {
    std::vector<Row> rows;
    const std::string text = testing::FileContent(dir_.path() + "/r.csv");
    size_t at = text.find('\n') + 1;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      const std::string row = text.substr(at, end - at);
      at = end + 1;
      const size_t a = row.find(';'), b = row.find(';', a + 1), c = row.find(';', b + 1);
      const size_t content = row.rfind("\";\"");
      rows.push_back({std::stoull(row.substr(a + 1, b - a - 1)), row.substr(b + 1, c - b - 1),
                      row.substr(content + 3, row.size() - content - 4)});
    }
    return rows;
  }

  std::string Checksum(const std::string& table) const {
    return db_->Rows("CHECKSUM TABLE " + table).at(0).at(1).value_or("NULL");
  }
};

// Each kind of faulty Iquine line: every one in the rejects file with its line and bytes, counted
// in the JSON report and the log; in strict mode each stops the run with the table as it was. The
// same file with its last, short line left without a line end looks cut: it is refused.
TEST_F(LineFaultsTest, IquineLinesThatLostOrGarbledAField) {
  if (IsSkipped()) return;
  // Each line with the codes of its rows: the server's warnings first, then the tool's own.
  const std::string r1261 = "1261";
  const std::vector<std::pair<std::string, std::vector<std::string>>> bad = {
      {"Tons;IQ-2;Azul;;Acr\xEDlico;P;0,9 L;900;Preto", {"campos"}},  // the amount lost
      {Iquine("IQ-3") + ";extra", {"1262", "campos"}},
      {Iquine(""), {"chave"}},                    // no colour code
      {Iquine("IQ-5", ""), {"1366", "chave"}},    // no capacity
      {Iquine("IQ-6", "900", "abc"), {"1366"}},   // the server's warning says it
      {Iquine("IQ-7", "900", "1e3"), {"valor"}},  // the server takes it silently
      {"Tons;IQ-8;Azul", {r1261, r1261, r1261, r1261, r1261, "campos"}},  // cut short
  };
  std::string text = std::string(kIquineHeader) + Iquine("IQ-1") + "\n";
  std::vector<Row> want;
  for (size_t i = 0; i < bad.size(); ++i) {
    text += bad[i].first + (i + 1 < bad.size() ? "\n" : "");
    for (const std::string& code : bad[i].second) {
      want.push_back({i + 3, code, unicode::ToUtf8(bad[i].first)});
    }
  }
  dir_.Write("f.csv", text);
  testing::RunOutput run = Run("iquine", "f.csv");
  ASSERT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "o arquivo \"f.csv\" parece cortado na linha 9 (não tem fim de linha e tem 3 dos 10 "
      "campos); nada foi trocado",
      testing::LastLogMessage(run.err));
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));

  dir_.Write("f.csv", text + "\n");
  run = Run("iquine", "f.csv");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(::testing::PrintToString(want), ::testing::PrintToString(Rejected()));
  EXPECT_NE(std::string::npos, run.err.find(", campos errados 3, chaves vazias 2, valores "
                                            "inválidos 1\n"))
      << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("cortado")) << run.err;
  const nlohmann::json report = Json();
  EXPECT_EQ(3, report["arquivos"][0]["campos_errados"]);
  EXPECT_EQ(2, report["arquivos"][0]["chaves_vazias"]);
  EXPECT_EQ(1, report["arquivos"][0]["valores_invalidos"]);
  ASSERT_EQ(6u, report["linhas_rejeitadas"].size());
  EXPECT_EQ((nlohmann::json{{"arquivo", "f.csv"},
                            {"linha", 3},
                            {"codigo", "campos"},
                            {"mensagem", "a linha tem 9 campos; o layout da Iquine tem 10"}}),
            report["linhas_rejeitadas"][0]);
  EXPECT_EQ("campo vazio na chave da fórmula: capacidade",
            report["linhas_rejeitadas"][3]["mensagem"]);
  EXPECT_EQ("o campo vmls não é um número", report["linhas_rejeitadas"][4]["mensagem"]);
  EXPECT_EQ("a linha tem 3 campos; o layout da Iquine tem 10",
            report["linhas_rejeitadas"][5]["mensagem"]);

  const std::string good = Iquine("IQ-1") + "\n" + Iquine("IQ-9") + "\n";
  dir_.Write("clean.csv", std::string(kIquineHeader) + good);
  ASSERT_EQ(0, Run("iquine", "clean.csv", {"-limite-remocao", "100"}).status);
  const std::string before = Checksum("dosacor_iquine");
  for (size_t i = 0; i < bad.size(); ++i) {
    dir_.Write("one.csv", std::string(kIquineHeader) + good + bad[i].first + "\n");
    testing::RunOutput strict = Run("iquine", "one.csv", {"-estrito"});
    EXPECT_EQ(1, strict.status) << bad[i].first << strict.err;
    EXPECT_NE(std::string::npos,
              testing::LastLogMessage(strict.err).find("modo estrito: o arquivo"))
        << strict.err;
    ASSERT_FALSE(Rejected().empty()) << bad[i].first;
    EXPECT_EQ(4u, Rejected().at(0).line) << bad[i].first;
    EXPECT_EQ(unicode::ToUtf8(bad[i].first), Rejected().at(0).content);
    EXPECT_EQ(before, Checksum("dosacor_iquine")) << bad[i].first;
  }
}

// Coral lines cut at 20 fields, with an empty CAN, an empty colour or an amount that is no
// number, in two files of one delivery.
TEST_F(LineFaultsTest, CoralLinesThatLostOrGarbledAField) {
  if (IsSkipped()) return;
  const std::string cut = Coral("2", "CR2", "3600", "3").substr(0, 40);
  const std::string no_can = Coral("3", "CR3", "", "3"), no_colour = Coral("4", "", "3600", "3"),
                    abc = Coral("5", "CR5", "3600", "abc");
  dir_.Write("d/a.txt", std::string(kCoralHeader) + Coral("1", "CR1", "3600", "3") + "\n" + cut +
                            "\n" + no_can + "\n");
  dir_.Write("d/b.txt", std::string(kCoralHeader) + no_colour + "\n" + abc + "\n");

  testing::RunOutput run = Run("coral", "d");
  ASSERT_EQ(0, run.status) << run.err;
  std::vector<Row> rows = Rejected();
  // The file with a warning of the server's comes first.
  EXPECT_EQ(
      ::testing::PrintToString(std::vector<Row>{
          {2, "chave", no_colour}, {3, "1366", abc}, {3, "campos", cut}, {4, "chave", no_can}}),
      ::testing::PrintToString(rows));
  EXPECT_NE(std::string::npos, run.err.find("\"d/a.txt\": lidas 3, gravadas 3, ignoradas 0, "
                                            "avisos 0, campos errados 1, chaves vazias 1\n"))
      << run.err;
  const nlohmann::json report = Json();
  EXPECT_EQ("a linha tem 19 campos; o cabeçalho tem 28",
            report["linhas_rejeitadas"][0]["mensagem"]);
  EXPECT_EQ("campo vazio na chave da fórmula: can", report["linhas_rejeitadas"][1]["mensagem"]);

  for (const std::string& line : {cut, no_can, no_colour, abc}) {
    dir_.Write("e/a.txt", std::string(kCoralHeader) + Coral("1", "CR1", "3600", "3") + "\n" +
                              Coral("9", "CR9", "3600", "3") + "\n" + line + "\n");
    testing::RunOutput strict = Run("coral", "e", {"-estrito"});
    EXPECT_EQ(1, strict.status) << line << strict.err;
    ASSERT_FALSE(Rejected().empty()) << line;
    EXPECT_EQ(line, Rejected().at(0).content);
  }
}

// Files the server would load garbled, or hold whole: refused before the load, naming the file
// and the line, whatever the mode, with the table as it was. A latin1 file whose accents happen
// to form one UTF-8 pair still loads as latin1.
TEST_F(LineFaultsTest, FilesTheServerCannotLoadAsTheyAreAreRefused) {
  if (IsSkipped()) return;
  dir_.Write("clean.csv", std::string(kIquineHeader) + Iquine("IQ-1") + "\n");
  ASSERT_EQ(0, Run("iquine", "clean.csv").status);
  const std::string before = Checksum("dosacor_iquine");
  const std::string utf8 = "Tons;IQ-1;Azul C\xC3\xA9u;;Acr\xC3\xADlico;P;0,9 L;900;Preto;1,5\n";
  const std::string latin1 = "Tons;IQ-2;Azul C\xE9u;;Acr\xEDlico;P;0,9 L;900;Preto;1,5\n";
  struct Case {
    std::string content, error;
  };
  const Case cases[] = {
      {std::string(kIquineHeader) + utf8 + latin1 + utf8,
       "o arquivo \"f.csv\" mistura UTF-8 e latin1: a linha 3 não é UTF-8 (a linha 2 é); "
       "exporte-o inteiro em UTF-8 ou em latin1"},
      {std::string(kIquineHeader) + utf8 + "Tons;IQ-3;Azul C\xC3",
       "o arquivo \"f.csv\" parece cortado: a linha 3 termina no meio de um caractere UTF-8"},
      {std::string(kIquineHeader) + utf8 + "Tons;IQ-3;" + std::string(1, '\0') + "\n",
       "o arquivo \"f.csv\" tem bytes NUL, o primeiro na linha 3; exporte-o de novo como texto"},
      {std::string(kIquineHeader) + utf8 + Iquine(std::string(70000, 'X')) + "\n",
       "a linha 3 do arquivo \"f.csv\" passa de 64 KiB; nenhuma linha de fórmula é tão longa"},
  };
  for (const Case& c : cases) {
    dir_.Write("f.csv", c.content);
    testing::RunOutput run = Run("iquine", "f.csv");
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ(c.error, testing::LastLogMessage(run.err));
    EXPECT_EQ(before, Checksum("dosacor_iquine")) << c.error;
  }

  // One pair of latin1 accents that reads as UTF-8 ("Ã©") among plain latin1 ones.
  dir_.Write("f.csv", std::string(kIquineHeader) + latin1 +
                          "Tons;IQ-3;CAF\xC3\xA9;;Acr\xEDlico;P;0,9 L;900;Preto;1,5\n");
  testing::RunOutput run = Run("iquine", "f.csv", {"-limite-remocao", "100"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("codificação")) << run.err;
  EXPECT_EQ(std::optional<std::string>("CAF\xC3\x83\xC2\xA9"),
            db_->Value("SELECT CONVERT(cor_nome USING utf8mb4) FROM "
                       "dosacor_iquine WHERE cor_codigo = 'IQ-3'"));

  // Coral, per file: a delivery with one file of two encodings is refused by that file's name.
  dir_.Write("d/a.txt", std::string(kCoralHeader) + Coral("1", "CR1", "3600", "3") + "\n");
  dir_.Write("d/b.txt", std::string(kCoralHeader) + Coral("2", "CR\xC3\x87", "3600", "3") + "\n" +
                            Coral("3", "CR\xC3\x87", "3600", "3") + "\n" +
                            Coral("4", "CR\xC7", "3600", "3") + "\n");
  run = Run("coral", "d");
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "o arquivo \"d/b.txt\" mistura UTF-8 e latin1: a linha 4 não é UTF-8 (a linha 2 é); "
      "exporte-o inteiro em UTF-8 ou em latin1",
      testing::LastLogMessage(run.err));
}

}  // namespace
}  // namespace dosacor::load
