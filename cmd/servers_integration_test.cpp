// What a run needs of the server, and how it logs in, on MariaDB and MySQL alike.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor {
namespace {

using testing::RunOutput;

std::string IquineLines(int colours, const std::string& amount = "1,5") {
  std::string text = testing::kIquineHeader;
  for (int i = 0; i < colours; ++i) {
    text += "Tons;IQ-" + std::to_string(i) + ";Cor;;Acrilico;P;0,9 L;900;PRETO;" + amount + "\n";
  }
  return text;
}

std::string CoralLines(int colours) {
  std::string text = testing::kCoralHeader;
  for (int i = 1; i <= colours; ++i) {
    const std::string id = std::to_string(i);
    text += id + ";CR" + id + ";N;A;3600;PROD;AA;;;;;2;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n";
  }
  return text;
}

class ServersTest : public testing::ScratchTest {
 protected:
  // Writes each brand's delivery of `colours` colours; gives the arguments that import it.
  std::map<std::string, std::vector<std::string>> Deliveries(int colours) {
    std::string sw = "c;c;c;a;p;b;e;cap;cor;oz;ml\n";
    std::string suvinil = "c;c;c;p;b;e;cap;cor;ml\n";
    for (int i = 0; i < colours; ++i) {
      const std::string n = std::to_string(i);
      sw += "Tons;SW-" + n + ";Azul;;Acr;P;0,9 L;900;Preto;0,017;4,5\n";
      suvinil += "Tons;SV-" + n + ";Azul;Acr;B2;0,9 L;900;AX;1,5\n";
    }
    dir_.Write("coral/a.txt", CoralLines(colours));
    return {
        {"iquine", {"-arquivo", dir_.Write("i.csv", IquineLines(colours))}},
        {"sw", {"-arquivo", dir_.Write("s.csv", sw)}},
        {"suvinil", {"-arquivo", dir_.Write("v.csv", suvinil)}},
        {"coral", {"-pasta", "coral"}},
    };
  }

  RunOutput As(const db::Params& account, const std::string& machine,
               std::vector<std::string> args) {
    args.insert(args.begin(), {"-maquina", machine});
    return testing::RunDosacor(args, dir_.path(),
                               {{"DB_USER", account.user}, {"DB_PASS", account.password}});
  }

  std::string Count(const std::string& table) {
    return db_->Value("SELECT COUNT(*) FROM " + table).value_or("NULL");
  }
};

// The README's grants, on the database only: every brand imports, validates and reverts, and a
// delivery with more bad lines than MySQL keeps warnings of by default (1024, which such an
// account may not raise) still names every one of them.
TEST_F(ServersTest, AnAccountWithTheLeastGrantsDoesEverything) {
  testing::ScratchAccount account(*db_, "CREATE, DROP, ALTER, INSERT, UPDATE, SELECT, TRIGGER");
  for (int colours : {3, 5}) {
    for (const auto& [machine, args] : Deliveries(colours)) {
      SCOPED_TRACE(machine + " " + std::to_string(colours));
      RunOutput run = As(account.params(), machine, args);
      ASSERT_EQ(0, run.status) << run.err;
      EXPECT_EQ(std::to_string(colours), Count("dosacor_" + machine));
    }
  }
  for (const auto& [machine, args] : Deliveries(4)) {
    SCOPED_TRACE(machine);
    std::vector<std::string> validating = args;
    validating.push_back("-validar");
    RunOutput run = As(account.params(), machine, validating);
    ASSERT_EQ(0, run.status) << run.err;
    run = As(account.params(), machine, {"-reverter"});
    ASSERT_EQ(0, run.status) << run.err;
    EXPECT_EQ("3", Count("dosacor_" + machine));
    EXPECT_EQ("5", Count("dosacor_" + machine + "_anterior"));
  }

  // Good lines first, so that the file is judged to be the brand's; then the bad ones.
  const int kGood = 1000, kBad = 3000;
  std::string lines = IquineLines(kGood);
  for (int i = 0; i < kBad; ++i) {
    lines += "Tons;IQ-" + std::to_string(kGood + i) + ";Cor;;Acrilico;P;0,9 L;900;PRETO;x\n";
  }
  RunOutput run = As(account.params(), "iquine",
                     {"-arquivo", dir_.Write("bad.csv", lines), "-rejeitadas", "r.csv",
                      "-relatorio", "r.json", "-limite-remocao", "100"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find("guardou só")) << run.err;
  const nlohmann::json report =
      nlohmann::json::parse(testing::FileContent(dir_.path() + "/r.json"));
  EXPECT_EQ(0, report["avisos_nao_guardados"]);
  std::set<int> warned;
  for (const nlohmann::json& warning : report["avisos"]) {
    if (warning["codigo"] == 1366 && !warning["linha"].is_null())
      warned.insert(warning["linha"].get<int>());
  }
  EXPECT_EQ(static_cast<size_t>(kBad), warned.size());
  EXPECT_EQ(kGood + 2, *warned.begin());
  EXPECT_EQ(kGood + kBad + 1, *warned.rbegin());
  EXPECT_EQ(std::to_string(kGood + kBad), Count("dosacor_iquine"));
}

// An account short of a right the run needs stops before anything changes, naming what to grant;
// one with roles, whose rights the server lists apart, is left to the server.
TEST_F(ServersTest, AMissingRightIsNamedBeforeAnythingChanges) {
  for (const auto& [machine, args] : Deliveries(3)) {
    std::vector<std::string> full = {"-maquina", machine};
    full.insert(full.end(), args.begin(), args.end());
    ASSERT_EQ(0, RunTool(full).status);
  }
  testing::ScratchAccount account(*db_, "CREATE, INSERT, UPDATE, SELECT, TRIGGER");
  const std::string tables = db_->Value(
                                    "SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME) FROM "
                                    "information_schema.TABLES WHERE "
                                    "TABLE_SCHEMA = DATABASE()")
                                 .value_or("");
  for (const auto& [machine, args] : Deliveries(5)) {
    SCOPED_TRACE(machine);
    RunOutput run = As(account.params(), machine, args);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ("a conta " + account.params().user + "@127.0.0.1 não tem no banco " + db_->name() +
                  " os direitos DROP, ALTER, de que o dosacor precisa; conceda-os (GRANT DROP, "
                  "ALTER ON " +
                  db_->name() + ".* TO …) e tente de novo; nada foi mudado",
              testing::LastLogMessage(run.err));
    EXPECT_EQ("3", Count("dosacor_" + machine));
  }
  RunOutput revert = As(account.params(), "iquine", {"-reverter"});
  EXPECT_EQ(1, revert.status) << revert.err;
  EXPECT_EQ(tables, db_->Value("SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME) FROM "
                               "information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()")
                        .value_or(""));
}

// A server that does not take local files stops every brand before anything changes, saying what
// to ask of the administrator.
TEST_F(ServersTest, LocalInfileOffIsRefusedUpFrontForEveryBrand) {
  const std::map<std::string, std::vector<std::string>> deliveries = Deliveries(3);
  for (const auto& [machine, args] : deliveries) {
    std::vector<std::string> full = {"-maquina", machine};
    full.insert(full.end(), args.begin(), args.end());
    ASSERT_EQ(0, RunTool(full).status);
  }
  testing::GlobalSetting off(db_->params(), "local_infile", "OFF");
  for (const auto& [machine, args] : Deliveries(5)) {
    SCOPED_TRACE(machine);
    std::vector<std::string> full = {"-maquina", machine};
    full.insert(full.end(), args.begin(), args.end());
    RunOutput run = RunTool(full);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ(
        "o servidor não aceita LOAD DATA LOCAL (local_infile=OFF); peça ao administrador do banco "
        "que o ligue (SET PERSIST local_infile = ON no MySQL, local_infile = ON na configuração do "
        "MariaDB); nada foi mudado",
        testing::LastLogMessage(run.err));
    EXPECT_EQ("3", Count("dosacor_" + machine));
  }
}

// The server's messages in Portuguese: what the tool reads of them (the row a warning names) it
// still reads, in a session of its own in English.
TEST_F(ServersTest, WarningsKeepTheirLinesWhateverLanguageTheServerSpeaks) {
  testing::GlobalSetting portuguese(db_->params(), "lc_messages", "pt_BR");
  const std::string file =
      dir_.Write("i.csv", IquineLines(2) + "Tons;IQ-9;Cor;;Acrilico;P;0,9 L;abc;PRETO;1,5\n");
  RunOutput run = RunTool({"-maquina", "iquine", "-arquivo", file});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("aviso 1: \"" + file +
                                            "\" linha 4: Warning 1366: Incorrect integer value"))
      << run.err;
}

// An account that logs in with caching_sha2_password (MySQL's default) outside TLS: never with
// the password handed to an unproven server, and with a key that is no RSA public key refused
// before anything is sent. The pinned key itself is how every other test logs in on MySQL.
TEST_F(ServersTest, MysqlLogsInOnlyWithAPinnedKeyOrTheSocket) {
  if (!testing::TestServerIsMysql()) GTEST_SKIP() << "about MySQL's default log-in";
  const db::Params server = db_->params();
  auto env_with = [&](const std::string& extra) {
    db::Params plain = server;
    plain.server_public_key.clear();
    dir_.Write(".env", testing::EnvFileFor(plain) + extra);
  };
  const std::vector<std::string> args = {"-maquina", "iquine", "-arquivo",
                                         dir_.Write("i.csv", IquineLines(3))};
  env_with("");
  RunOutput run = RunTool(args);
  EXPECT_NE(0, run.status);
  EXPECT_NE(std::string::npos, run.err.find(db::kLogInRefused)) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find(server.password));

  env_with("DB_SERVER_PUBLIC_KEY=" + dir_.Write("key.pem", "not a key\n") + "\n");
  run = RunTool(args);
  EXPECT_NE(0, run.status);
  EXPECT_NE(std::string::npos, run.err.find("DB_SERVER_PUBLIC_KEY \"" + dir_.path() +
                                            "/key.pem\" não tem uma chave pública RSA em PEM"))
      << run.err;

  env_with("DB_SERVER_PUBLIC_KEY=" + server.server_public_key + "\nDB_TLS=exigir\n");
  run = RunTool(args);
  EXPECT_NE(0, run.status);
  EXPECT_NE(std::string::npos,
            run.err.find("DB_SERVER_PUBLIC_KEY não serve com DB_TLS=preferir ou exigir"))
      << run.err;

  const std::optional<std::string> socket = testing::Env("DOSACOR_TEST_DB_SOCKET");
  ASSERT_TRUE(socket.has_value());
  env_with("DB_SOCKET=" + *socket + "\n");
  run = RunTool(args);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("3", Count("dosacor_iquine"));
}

}  // namespace
}  // namespace dosacor
