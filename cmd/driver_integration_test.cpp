#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::driver {
namespace {

using testing::RunDosacor;

class DriverDatabaseTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    // An empty delivery, which a first import takes.
    dir_.Write("coral/vazio.txt", "");
  }
};

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

TEST_F(DriverDatabaseTest, EndsWithTheCompletionLineShowingTheNameAsTyped) {
  testing::RunOutput run = RunDosacor({"-maquina", "CORAL", "-pasta", "coral"}, dir_.path());
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("Importação da máquina CORAL concluída", testing::LastLogMessage(run.err));
  EXPECT_EQ("", run.out);
}

TEST_F(DriverDatabaseTest, EnvironmentWinsOverTheFileUnlessEmpty) {
  // The file's password is right; a non-empty one in the environment is used instead and fails.
  testing::RunOutput run =
      RunDosacor({"-maquina", "coral", "-pasta", "coral"}, dir_.path(), {{"DB_PASS", "wrong"}});
  EXPECT_EQ(2, run.status);
  EXPECT_TRUE(testing::LastLogMessage(run.err).starts_with(
      "não foi possível conectar ao banco com as configurações de .env: Error 1045 (28000): "
      "Access denied for user 'dosacor'@"))
      << run.err;

  run = RunDosacor({"-maquina", "coral", "-pasta", "coral"}, dir_.path(), {{"DB_PASS", ""}});
  EXPECT_EQ(0, run.status) << run.err;
}

TEST_F(DriverDatabaseTest, EndsInOneLineWhenTheServerCannotBeReached) {
  dir_.Write(".env", db_->EnvFile() + "DB_NAME=dosacor_no_such_db\n");
  testing::RunOutput run = RunDosacor({"-maquina", "coral", "-pasta", "coral"}, dir_.path());
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(
      "não foi possível conectar ao banco com as configurações de .env: Error 1049 (42000): "
      "Unknown database 'dosacor_no_such_db'; confira DB_HOST, DB_PORT, DB_USER, DB_PASS e DB_NAME "
      "e se o servidor está no ar",
      testing::LastLogMessage(run.err));
  EXPECT_EQ(std::string::npos, run.err.find("panic")) << run.err;
}

// A set-up mistake: the command, the one line it ends with, the exit status and the report's
// category.
struct SetUpMistake {
  std::string name;
  std::vector<std::string> args;
  std::string line;
  int status;
  std::string category;
};

class SetUpMistakeTest : public DriverDatabaseTest,
                         public ::testing::WithParamInterface<SetUpMistake> {};

TEST_P(SetUpMistakeTest, IsOneLineWithNoStack) {
  const SetUpMistake& c = GetParam();
  dir_.Write("pasta/a.csv", testing::kIquineHeader);
  dir_.Write("f.csv", testing::kIquineHeader);
  dir_.Write("aberto.env", db_->EnvFile());
  ::chmod((dir_.path() + "/aberto.env").c_str(), 0666);
  dir_.Write("longe.env",
             "DB_DRIVER=mysql\nDB_USER=x\nDB_PASS=y\nDB_HOST=127.0.0.1\nDB_PORT=1\n"
             "DB_NAME=z\n");
  ::chmod((dir_.path() + "/longe.env").c_str(), 0600);
  if (c.name == "NoEnvFile") std::filesystem::remove(dir_.path() + "/.env");
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-relatorio", "r.json"});
  testing::RunOutput run = RunDosacor(args, dir_.path());
  EXPECT_EQ(c.status, run.status) << run.err;
  EXPECT_TRUE(std::regex_match(run.err, std::regex(kStamp + "[^\n]*\n"))) << run.err;
  EXPECT_EQ(c.line, testing::LastLogMessage(run.err));
  const nlohmann::json report =
      nlohmann::json::parse(testing::FileContent(dir_.path() + "/r.json"));
  EXPECT_EQ(c.category, report["categoria_erro"]);
  EXPECT_EQ(c.category == "entrada" ? "recusada" : "falhou", report["resultado"]);
  EXPECT_EQ(c.status, report["status_saida"]);
  // A run that reached the database holds the brand and leaves its row.
  if (report["historico_id"].is_number()) {
    EXPECT_EQ(
        (testing::Row{"recusada", std::to_string(c.status), c.line}),
        db_->Rows("SELECT resultado, status_saida, mensagem FROM dosacor_historico WHERE id = " +
                  std::to_string(report["historico_id"].get<uint64_t>()))
            .at(0));
  } else {
    EXPECT_TRUE(c.category == "servidor" || c.name.find("Env") != std::string::npos ||
                c.name.find("Config") != std::string::npos)
        << c.name << ": no row";
  }
}

const std::string kMissingEnv =
    " não existe: crie-o com DB_DRIVER, DB_USER, DB_PASS, DB_HOST, DB_PORT e DB_NAME, ou indique "
    "outro com -config";

INSTANTIATE_TEST_SUITE_P(
    Mistakes, SetUpMistakeTest,
    ::testing::Values(
        SetUpMistake{"MissingIquineFile",
                     {"-maquina", "iquine", "-arquivo", "nada.csv"},
                     "o arquivo \"nada.csv\" não existe; confira o caminho dado em -arquivo",
                     1,
                     "entrada"},
        SetUpMistake{"MissingSwFile",
                     {"-maquina", "sw", "-arquivo", "nada.csv"},
                     "o arquivo \"nada.csv\" não existe; confira o caminho dado em -arquivo",
                     1,
                     "entrada"},
        SetUpMistake{"FolderForAFile",
                     {"-maquina", "suvinil", "-arquivo", "pasta"},
                     "\"pasta\" é uma pasta; -arquivo pede o arquivo CSV da Suvinil",
                     1,
                     "entrada"},
        SetUpMistake{"MissingCoralFolder",
                     {"-maquina", "coral", "-pasta", "faltando"},
                     "a pasta \"faltando\" não existe; confira o caminho dado em -pasta",
                     1,
                     "entrada"},
        SetUpMistake{"FileForAFolder",
                     {"-maquina", "coral", "-pasta", "f.csv"},
                     "\"f.csv\" não é uma pasta nem um arquivo .txt da Coral; nada foi mudado",
                     1,
                     "entrada"},
        SetUpMistake{"NoEnvFile",
                     {"-maquina", "iquine", "-arquivo", "f.csv"},
                     "o arquivo de configuração do banco .env" + kMissingEnv,
                     1,
                     "entrada"},
        SetUpMistake{"MissingConfig",
                     {"-maquina", "iquine", "-arquivo", "f.csv", "-config", "nada.env"},
                     "o arquivo de configuração do banco nada.env" + kMissingEnv,
                     1,
                     "entrada"},
        SetUpMistake{"RefusedConfig",
                     {"-maquina", "iquine", "-arquivo", "f.csv", "-config", "aberto.env"},
                     "aberto.env pode ser alterado por outros usuários (modo 0666); use chmod 600 "
                     "aberto.env",
                     1,
                     "entrada"},
        SetUpMistake{"FolderForConfig",
                     {"-maquina", "iquine", "-arquivo", "f.csv", "-config", "pasta"},
                     "pasta não é um arquivo comum; use um arquivo comum, com chmod 600 pasta",
                     1,
                     "entrada"},
        SetUpMistake{"UnreachableServer",
                     {"-maquina", "iquine", "-arquivo", "f.csv", "-config", "longe.env"},
                     "não foi possível conectar ao banco com as configurações de longe.env: Can't "
                     "connect to server on '127.0.0.1' (115); confira DB_HOST, DB_PORT, DB_USER, "
                     "DB_PASS e DB_NAME e se o servidor está no ar",
                     2,
                     "servidor"}),
    [](const ::testing::TestParamInfo<SetUpMistake>& info) { return info.param.name; });

TEST_F(DriverDatabaseTest, ShowsProgressOnATerminalOnly) {
  std::string csv = "header\n";
  for (int i = 0; i < 2000; ++i) {
    csv += "COL;C" + std::to_string(i) + ";Azul;;PROD;B1;0,9 L;900;AX;1,5\n";
  }
  dir_.Write("formulas.csv", csv);
  const std::vector<std::string> args = {"-maquina", "iquine", "-arquivo", "formulas.csv"};

  testing::RunOutput piped = RunDosacor(args, dir_.path());
  EXPECT_EQ(0, piped.status) << piped.err;
  EXPECT_EQ("Importação da máquina iquine concluída", testing::LastLogMessage(piped.err));

  // Forced: the same delivery would otherwise be skipped, with nothing to show.
  std::vector<std::string> forced = args;
  forced.push_back("-forcar");
  testing::RunOutput shown = RunDosacor(forced, dir_.path(), {}, /*stderr_on_terminal=*/true);
  EXPECT_EQ(0, shown.status) << shown.err;
  // The display redraws one line in place and erases it before the log line.
  EXPECT_NE(std::string::npos, shown.err.find("\r\"formulas.csv\"  "));
  EXPECT_NE(std::string::npos, shown.err.find("100%"));
  size_t erase = shown.err.find("\r\x1b[K");
  ASSERT_NE(std::string::npos, erase) << shown.err;
  std::string after = shown.err.substr(erase + 4);
  // The terminal turns the line feed into a carriage return and line feed; no display is left
  // between the log lines.
  EXPECT_TRUE(std::regex_match(after, std::regex("(" + kStamp + "[^\r\n]*\r\n)*" + kStamp +
                                                 "Importação da máquina iquine concluída\r\n")))
      << after;
  EXPECT_EQ("2000", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
}

// An ordinary account that init_connect puts in gbk, where the byte 0x5C can end a character, and a
// Coral file whose name ends its path literal there and goes on as a statement of its own.
TEST_F(DriverDatabaseTest, AFileNameNeverBecomesSqlWhateverTheServerSets) {
  testing::GlobalSetting init_connect(db_->params(), "init_connect", "SET NAMES gbk");
  testing::ScratchAccount account(*db_, "CREATE, DROP, ALTER, INSERT, UPDATE, SELECT, TRIGGER");
  db_->Exec("CREATE TABLE canary (a INT)");
  dir_.Write(".env", testing::EnvFileFor(account.params()));
  const std::string line = "1;CR1;N;A;3600;PROD;AA;;;;;2;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n";
  dir_.Write("coral/a\xbf\" INTO TABLE stg_coral; DROP TABLE canary; -- .txt",
             testing::kCoralHeader + line);

  testing::RunOutput run = RunDosacor({"-maquina", "coral", "-pasta", "coral"}, dir_.path());
  EXPECT_EQ("1", db_->Value("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                            "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'canary'"))
      << run.err;
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("1", db_->Value("SELECT COUNT(*) FROM dosacor_coral"));
}

TEST_F(DriverDatabaseTest, ASuppliersColourCannotSteerTheTerminal) {
  const std::vector<std::string> args = {"-maquina", "iquine", "-arquivo", "formulas.csv"};
  const std::string kLine = ";Azul;;PROD;B1;0,9 L;900;AX;1,5\n";
  dir_.Write("formulas.csv", std::string("header\nCOL;C1") + kLine);
  ASSERT_EQ(0, RunDosacor(args, dir_.path()).status);
  dir_.Write("formulas.csv", std::string("header\nCOL;C1") + kLine + "COL;X\x1b[2J\x1b[H" + kLine);

  testing::RunOutput run = RunDosacor(args, dir_.path());
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("fórmula nova: cor X\\x1b[2J\\x1b[H, produto PROD, base B1, capacidade 900\n"))
      << run.err;
  EXPECT_NE(std::string::npos, run.err.find("cor nova: X\\x1b[2J\\x1b[H\n")) << run.err;
  EXPECT_EQ(std::string::npos, run.err.find('\x1b')) << run.err;
}

TEST_F(DriverDatabaseTest, AReportToAStreamIsWrittenIntoNeverReplaced) {
  dir_.Write("formulas.csv", "header\nCOL;C1;Azul;;PROD;B1;0,9 L;900;AX;1,5\n");
  const std::vector<std::string> args = {"-maquina", "iquine", "-arquivo", "formulas.csv"};
  for (const char* name : {"/dev/stdout", "-"}) {
    std::vector<std::string> with = args;
    with.insert(with.end(), {"-relatorio", name});
    testing::RunOutput run = RunDosacor(with, dir_.path());
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("iquine", nlohmann::json::parse(run.out).value("maquina", "")) << name;
    EXPECT_TRUE(std::filesystem::is_symlink("/dev/stdout"));
  }

  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<std::string> with = args;
  with.insert(with.end(), {"-relatorio", fifo});
  testing::RunOutput run = RunDosacor(with, dir_.path());
  EXPECT_EQ(0, run.status) << run.err;
  std::string json(65536, '\0');
  const ssize_t n = ::read(reader, json.data(), json.size());
  ::close(reader);
  json.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ("iquine", nlohmann::json::parse(json).value("maquina", ""));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
}  // namespace dosacor::driver
