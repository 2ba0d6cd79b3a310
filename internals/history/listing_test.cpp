#include "internals/history/listing.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>

namespace dosacor::history {
namespace {

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "America/Sao_Paulo", 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }
};

Row ARun(uint64_t id, std::string machine, std::string outcome) {
  Row row;
  row.id = id;
  row.machine = std::move(machine);
  row.operation = "importacao";
  row.outcome = std::move(outcome);
  row.started = "2026-12-16 13:32:05.000000";
  row.ended = "2026-12-16 13:33:05.000000";
  row.seconds = 60.04;
  return row;
}

TEST_F(ListingTest, AlignsTheRunsAndSaysWhatIsLive) {
  Row done = ARun(2, "coral", "concluida");
  done.delivery_sha256 = "1a2b3c4d5e";
  done.files_json = R"([{"arquivo":"interiores.txt","bytes":1},{"arquivo":"b.txt","bytes":2}])";
  done.rows_before = 0;
  done.rows_after = 136;
  done.added = 48;
  done.removed = 0;
  done.changed = 1;
  done.catalogue_sha256 = "ffee0011aa";
  Row refused = ARun(3, "iquine", "recusada");
  EXPECT_EQ(
      "QUANDO               MARCA   OPERAÇÃO    RESULTADO  ENTREGA                       "
      "MUDANÇAS   LINHAS   DURAÇÃO\n"
      "2026-12-16 10:32:05  iquine  importacao  recusada   -                             "
      "-          -        60.0 s\n"
      "2026-12-16 10:32:05  coral   importacao  concluida  1a2b3c4d interiores.txt (+1)  "
      "+48 -0 ~1  0 → 136  60.0 s\n"
      "\n"
      "EM USO  CATÁLOGO  DESDE                EXECUÇÃO\n"
      "coral   ffee0011  2026-12-16 10:33:05  2 (importacao)\n",
      ListingText({refused, done}, {done}));
  EXPECT_EQ("nenhuma execução no histórico\n", ListingText({}, {}));
}

// The attack: rows another account wrote with sequences that clear the screen, retitle the window
// or fill the clipboard (OSC 52) reach the terminal only escaped, as in log lines.
TEST_F(ListingTest, ControlCharactersOfARowAreShownEscaped) {
  Row forged = ARun(7, "iquine\x1b]0;titulo\x07", "concluida\x1b[2J");
  forged.operation = "importacao\x1b]52;c;ZWNobyBvaQ==\x07";
  forged.delivery_sha256 = "1a2b3c4d5e";
  forged.files_json = R"([{"arquivo":"a\u001b[H\u202e.txt","bytes":1}])";
  const std::string text = ListingText({forged}, {forged});
  EXPECT_EQ(std::string::npos, text.find('\x1b')) << text;
  EXPECT_EQ(std::string::npos, text.find('\x07')) << text;
  EXPECT_NE(std::string::npos,
            text.find("iquine\\x1b]0;titulo\\a  importacao\\x1b]52;c;ZWNobyBvaQ==\\a  "
                      "concluida\\x1b[2J  1a2b3c4d a\\x1b[H\\u202e.txt  "))
      << text;
}

TEST_F(ListingTest, GivesTheSameRowsAsJson) {
  Row done = ARun(2, "coral", "concluida");
  done.files_json = R"([{"arquivo":"a.txt"}])";
  nlohmann::json json = ListingJson({done}, {done});
  EXPECT_EQ(2, json["execucoes"][0]["id"]);
  EXPECT_EQ("concluida", json["execucoes"][0]["resultado"]);
  EXPECT_EQ("a.txt", json["execucoes"][0]["arquivos"][0]["arquivo"]);
  EXPECT_EQ(nullptr, json["execucoes"][0]["entrega_sha256"]);
  EXPECT_EQ("coral", json["em_uso"][0]["maquina"]);
}

}  // namespace
}  // namespace dosacor::history
