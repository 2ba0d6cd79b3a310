#include "cmd/driver.h"

#include <gtest/gtest.h>
#include <mariadb_version.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "pkg/db/db.h"
#include "testing/impostor.h"
#include "testing/subprocess.h"

namespace dosacor::driver {
namespace {

using testing::RunDosacor;
using testing::TempDir;

const char kUsage[] =
    "Usage of " DOSACOR_BINARY
    ":\n"
    "  -argumentos string\n"
    "    \tarquivo com mais opções em DOSACOR_ARGS=..., lidas depois das da linha "
    "de comando\n"
    "  -arquivo string\n"
    "    \tarquivo da iquine\n"
    "  -conexoes string\n"
    "    \tconexões que carregam um arquivo grande em paralelo (1 a 16)\n"
    "  -config string\n"
    "    \tarquivo de configuração do banco (padrão ./.env)\n"
    "  -descartar-anterior\n"
    "    \tapaga as fórmulas anteriores logo depois da troca\n"
    "  -entrega-estavel string\n"
    "    \tespera a entrega ficar este tempo sem mudar antes de lê-la (ex.: 2m, 90s; padrão 0)\n"
    "  -espera-troca string\n"
    "    \tsegundos que a troca pode esperar, ao todo, pelos leitores da tabela "
    "(padrão 60)\n"
    "  -estrito\n"
    "    \tpara sem trocar as fórmulas diante de qualquer aviso ou constatação\n"
    "  -forcar\n"
    "    \timporta mesmo a entrega que o histórico mostra já estar em uso\n"
    "  -historico\n"
    "    \tmostra as últimas execuções (20, ou N em -historico N) e o catálogo em "
    "uso\n"
    "  -inputs string\n"
    "    \textra inputs k=v,...\n"
    "  -limite-remocao string\n"
    "    \tpara sem trocar se a carga remover mais que esta porcentagem das "
    "fórmulas ou das cores (0 a 100; padrão 50; 100 publica qualquer remoção)\n"
    "  -maquina string\n"
    "    \tiquine|coral\n"
    "  -mudancas string\n"
    "    \tarquivo CSV de cada fórmula nova, removida ou alterada, com os "
    "corantes antes e depois\n"
    "  -pasta string\n"
    "    \tpasta dos arquivos da coral\n"
    "  -permitir-ausentes\n"
    "    \tdeixa publicar uma entrega em que falta um produto que o catálogo em uso tem\n"
    "  -permitir-vazia\n"
    "    \tdeixa uma carga (ou reversão) sem nenhuma fórmula substituir uma "
    "tabela com linhas\n"
    "  -rejeitadas string\n"
    "    \tarquivo CSV das linhas sobre as quais o servidor deu aviso\n"
    "  -relatorio string\n"
    "    \tarquivo JSON do relatório da importação\n"
    "  -relatorio-html string\n"
    "    \tarquivo HTML com o relatório da execução para ler e imprimir\n"
    "  -reverter\n"
    "    \tpõe de volta as fórmulas anteriores da máquina\n"
    "  -sem-comparacao\n"
    "    \tnão compara a carga com as fórmulas atuais\n"
    "  -validar\n"
    "    \tfaz tudo o que a importação faz até a troca, sem trocar nada\n"
    "  -versao\n"
    "    \tmostra a versão e sai\n";

const char kVersion[] =
    "dosacor " DOSACOR_VERSION " (MariaDB Connector/C " MARIADB_PACKAGE_VERSION ")\n";

TEST(BuildPathsTest, FillsTheInputsMap) {
  struct Case {
    std::string inputs, arquivo, pasta;
    loader::Paths want;
  };
  const Case cases[] = {
      {"pasta=A, arquivo = B ,junk,=C,x=1=2",
       "",
       "",
       {{"pasta", "A"}, {"arquivo", "B"}, {"", "C"}, {"x", "1=2"}}},
      {"pasta=A,pasta=B", "", "", {{"pasta", "B"}}},
      {"pasta=A", "", "P", {{"pasta", "P"}}},
      {"pasta=A", "", "", {{"pasta", "A"}}},
      {"arquivo=x", " a,b ", "", {{"arquivo", " a,b "}}},
      {" , ,, ", "", "", {}},
      {"", "", "", {}},
      {"k=\xC2\xA0v\t\r\n", "", "", {{"k", "v"}}},
      {"a=,=", "", "", {{"a", ""}, {"", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, BuildPaths(c.inputs, c.arquivo, c.pasta)) << c.inputs;
  }
}

TEST(ClaimExpiryTest, TakesWholeSecondsFromOneUpAndTheDefaultForAnythingElse) {
  struct Case {
    const char* set;
    long seconds;
  };
  const Case cases[] = {
      {nullptr, 120},
      {"2", 2},
      {"1", 1},
      {"007", 7},
      {"86400", 86400},
      {"9223372036854775807", 9223372036854775807},
      {"", 120},
      {"0", 120},
      {"-5", 120},
      {"+5", 120},
      {" 5", 120},
      {"5 ", 120},
      {"5s", 120},
      {"1.5", 120},
      {"abc", 120},
      {"9223372036854775808", 120},
      {"99999999999999999999999", 120},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::chrono::seconds(c.seconds), ClaimExpiry(c.set)) << (c.set ? c.set : "unset");
  }
}

// A run that must end before the database set-up: a .env that would abort proves it is not read.
class EarlyEndTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.Write(".env", "this line has no equals sign\n"); }
  testing::RunOutput Run(const std::vector<std::string>& args) {
    return RunDosacor(args, dir_.path());
  }
  // Standard error without the date and time of each log line.
  static std::string Messages(const std::string& err) {
    static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )",
                                  std::regex::multiline);
    return std::regex_replace(err, stamp, "");
  }
  TempDir dir_;
};

TEST_F(EarlyEndTest, EndsWithTheRightMessageAndStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage = kUsage;
  const Case cases[] = {
      {{}, 1, "use --maquina\n"},
      {{"-maquina"}, 2, "flag needs an argument: -maquina\n" + usage},
      {{"-MAQUINA", "coral"}, 2, "flag provided but not defined: -MAQUINA\n" + usage},
      {{"---maquina=coral"}, 2, "bad flag syntax: ---maquina=coral\n" + usage},
      {{"-maquina", "coral", "-help"}, 0, usage},
      {{"--h=1"}, 0, usage},
      {{"-maquina", "-pasta"}, 1, "maquina desconhecida: -pasta\n"},
      {{"-versao"}, 0, kVersion},
      {{"--versao=true", "-maquina", "coral", "-pasta", "p"}, 0, kVersion},
      {{"-versao", "coral"}, 0, kVersion},
      {{"-versao", "-help"}, 0, usage},
      {{"-versao=0"}, 1, "use --maquina\n"},
      {{"-versao=sim"}, 2, "invalid boolean value \"sim\" for -versao: parse error\n" + usage},
      {{"coral", "-maquina", "coral"}, 1, "use --maquina\n"},
      {{"-maquina="}, 1, "use --maquina\n"},
      {{"-maquina", " coral"}, 1, "maquina desconhecida:  coral\n"},
      {{"-maquina", "Tinta"}, 1, "maquina desconhecida: Tinta\n"},
      {{"--maquina=CORAL"}, 1, "informe paths[\"pasta\"] com a pasta contendo os .txt da Coral\n"},
      {{"-maquina", "coral", "-arquivo", "x"},
       1,
       "informe paths[\"pasta\"] com a pasta contendo os .txt da Coral\n"},
      {{"-maquina", "iquine", "-pasta", "x"},
       1,
       "informe paths[\"arquivo\"] com o CSV da Iquine\n"},
      {{"-maquina", "suvinil"}, 1, "informe paths[\"arquivo\"] com o CSV da Suvinil\n"},
      {{"-maquina", "Sherwin-Williams", "-inputs", "arquivo= "},
       1,
       "informe paths[\"arquivo\"] com o CSV da Sherwin-Williams (SW)\n"},
      {{"-maquina", "coral", "--", "-pasta", "x"},
       1,
       "informe paths[\"pasta\"] com a pasta contendo os .txt da Coral\n"},
      {{"-maquina", "iquine", "-arquivo", "x", "-limite-remocao", "101"},
       2,
       "invalid value \"101\" for flag -limite-remocao: fora do intervalo, de 0 a 100\n" + usage},
      {{"-maquina", "iquine", "-arquivo", "x", "-limite-remocao=-1"},
       2,
       "invalid value \"-1\" for flag -limite-remocao: fora do intervalo, de 0 a 100\n" + usage},
      {{"-maquina", "iquine", "-arquivo", "x", "-limite-remocao", "dez"},
       2,
       "invalid value \"dez\" for flag -limite-remocao: parse error\n" + usage},
      {{"-maquina", "iquine", "-arquivo", "x", "-conexoes", "17"},
       2,
       "invalid value \"17\" for flag -conexoes: fora do intervalo, de 1 a 16\n" + usage},
      {{"-maquina", "iquine", "-arquivo", "x", "-espera-troca", "99999999999999999999"},
       2,
       "invalid value \"99999999999999999999\" for flag -espera-troca: fora do intervalo, de 0 a "
       "86400\n" +
           usage},
      {{"-maquina", "iquine", "-arquivo", "x", "-limite-remocao", "30", "-sem-comparacao"},
       2,
       "-limite-remocao precisa da comparação: não use com -sem-comparacao\n" + usage},
      {{"-maquina", "iquine", "-reverter", "-validar", "-arquivo", "x"},
       1,
       "-reverter não lê arquivos: informe só a -maquina\n"},
      {{"-maquina", "coral", "-validar", "-sem-comparacao"},
       1,
       "informe paths[\"pasta\"] com a pasta contendo os .txt da Coral\n"},
      {{"-historico", "0"}, 2, "invalid value \"0\" for flag -historico: parse error\n" + usage},
      {{"-historico", "5", "-nada"}, 2, "flag provided but not defined: -nada\n" + usage},
      {{"-historico", "-maquina", "tintas"}, 1, "maquina desconhecida: tintas\n"},
  };
  for (const Case& c : cases) {
    testing::RunOutput run = Run(c.args);
    std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(c.status, run.status) << what;
    EXPECT_EQ(c.err, Messages(run.err)) << what;
    EXPECT_EQ("", run.out) << what;
  }
}

TEST_F(EarlyEndTest, LogLinesCarryTheLocalDateAndTime) {
  testing::RunOutput run = Run({});
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} use --maquina\n)")))
      << run.err;
}

TEST_F(EarlyEndTest, StopsInOneLineWhenTheSettingsCannotBeRead) {
  // Inputs pass the check, so the run reaches the database set-up and its malformed .env.
  testing::RunOutput run = Run({"-maquina", "sw", "-arquivo", "x.csv"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("failed to parse file at .env: failed to parse line, expected 2 parts got 1",
            testing::LastLogMessage(run.err));
  EXPECT_EQ(std::string::npos, run.err.find("panic")) << run.err;

  TempDir empty;
  run = RunDosacor({"-maquina", "sw", "-arquivo", "x.csv"}, empty.path(),
                   {{"DB_DRIVER", "mysql"}, {"DB_USER", "u"}, {"DB_NAME", "d"}});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "o arquivo de configuração do banco .env não existe: crie-o com DB_DRIVER, DB_USER, DB_PASS, "
      "DB_HOST, DB_PORT e DB_NAME, ou indique outro com -config",
      testing::LastLogMessage(run.err));
}

// -historico's set-up ends as an import's does, in one line, never in an uncaught exception
// (SIGABRT, 134).
TEST_F(EarlyEndTest, TheHistorysSetUpErrorsEndLikeAnImports) {
  struct Case {
    std::string env;
    mode_t mode;
    int status;
    std::string line;  // the start of the one line
  };
  const Case cases[] = {
      {"this line has no equals sign\n", 0600, 1,
       "failed to parse file at .env: failed to parse line, expected 2 parts got 1"},
      {"DB_DRIVER=mysql\nDB_HOST=127.0.0.1\nDB_PORT=1\n", 0602, 1,
       ".env pode ser alterado por outros usuários (modo 0602); use chmod 600 .env"},
      // The reason's number is the system's.
      {"DB_DRIVER=mysql\nDB_HOST=127.0.0.1\nDB_PORT=1\n", 0600, 2,
       "não foi possível conectar ao banco com as configurações de .env: Can't connect to server "
       "on '127.0.0.1' ("},
  };
  for (const Case& c : cases) {
    const std::string env = dir_.Write(".env", c.env);
    ASSERT_EQ(0, ::chmod(env.c_str(), c.mode));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-historico"},
          std::vector<std::string>{"-historico", "-relatorio", "h.json"}}) {
      testing::RunOutput run = Run(args);
      const std::string what = c.env + ::testing::PrintToString(args);
      EXPECT_EQ(c.status, run.status) << what;
      EXPECT_EQ(0u, testing::LastLogMessage(run.err).rfind(c.line, 0)) << what << run.err;
      EXPECT_EQ(std::string::npos, run.err.find("panic")) << what << run.err;
      EXPECT_EQ("", run.out) << what;
      EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/h.json")) << what;
    }
  }
}

TEST_F(EarlyEndTest, StopsInOneLineOnAnUnknownDriver) {
  for (const char* driver : {"MySQL", "postgres", ""}) {
    dir_.Write(".env", std::string("DB_DRIVER=") + driver + "\n");
    testing::RunOutput run = Run({"-maquina", "sw", "-arquivo", "x.csv"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(std::string("sql: unknown driver \"") + driver + "\" (forgotten import?)\n",
              Messages(run.err))
        << run.err;
  }
}

TEST(ParseDurationTest, TakesSecondsMinutesAndHoursWithinTheRunsDeadline) {
  const std::pair<const char*, std::optional<long>> cases[] = {
      {"", 0},
      {"0", 0},
      {"90", 90},
      {"90s", 90},
      {"2m", 120},
      {"3h", 10800},
      {"4h", std::nullopt},
      {"2 m", std::nullopt},
      {"m", std::nullopt},
      {"-1", std::nullopt},
      {"1.5m", std::nullopt},
      {"2d", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    std::optional<std::chrono::seconds> parsed = ParseDuration(text);
    EXPECT_EQ(seconds, parsed ? std::optional<long>(parsed->count()) : std::nullopt) << text;
  }
}

TEST(RunTest, TheProcessDumpsNoCore) {
  // Even a run that ends at once has given it up.
  std::string name = "dosacor", option = "-versao";
  char* argv[] = {name.data(), option.data(), nullptr};
  ASSERT_EQ(0, ::prctl(PR_SET_DUMPABLE, 1));
  EXPECT_EQ(0, driver::Run(2, argv));
  EXPECT_EQ(0, ::prctl(PR_GET_DUMPABLE));
  ::prctl(PR_SET_DUMPABLE, 1);
}

TEST_F(EarlyEndTest, WarnsOfSettingsOthersMayRead) {
  // An unknown driver ends the run right after .env is read, with no server needed.
  const std::string kWarning =
      "atenção: .env pode ser lido por outros usuários (modo 0644); use chmod 600 .env\n";
  const std::string kStop = "sql: unknown driver \"postgres\" (forgotten import?)\n";
  for (mode_t mode : {0644, 0600}) {
    std::string env = dir_.Write(".env", "DB_DRIVER=postgres\nDB_PASS=secret\n");
    ASSERT_EQ(0, ::chmod(env.c_str(), mode));
    testing::RunOutput run = Run({"-maquina", "sw", "-arquivo", "x.csv"});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ((mode == 0644 ? kWarning : "") + kStop, Messages(run.err)) << run.err;
  }
}

TEST_F(EarlyEndTest, AnOutputThatNamesTheDeliveryIsRefusedBeforeAnythingChanges) {
  const std::string kDelivery = "COL;C1;Azul;;PROD;B1;0,9 L;900;AX;1,5\n";
  dir_.Write("entrega.csv", kDelivery);
  dir_.Write("coral/a.txt", kDelivery);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-maquina", "iquine", "-arquivo", "entrega.csv", "-rejeitadas", "entrega.csv"},
       "-rejeitadas nomeia \"entrega.csv\", que é um arquivo da entrega; escolha outro arquivo\n"},
      {{"-maquina", "iquine", "-arquivo", "entrega.csv", "-relatorio", "./entrega.csv"},
       "-relatorio nomeia \"./entrega.csv\", que é um arquivo da entrega; escolha outro arquivo\n"},
      {{"-maquina", "coral", "-pasta", "coral", "-relatorio", "coral/r.json"},
       "-relatorio nomeia \"coral/r.json\", que fica na pasta da entrega \"coral\"; escolha outro "
       "lugar\n"},
      {{"-maquina", "coral", "-pasta", "coral", "-rejeitadas", "coral/a.txt"},
       "-rejeitadas nomeia \"coral/a.txt\", que fica na pasta da entrega \"coral\"; escolha outro "
       "lugar\n"},
  };
  for (const Case& c : cases) {
    testing::RunOutput run = Run(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(1, run.status) << what;
    EXPECT_EQ(c.err, Messages(run.err)) << what;
    EXPECT_EQ(kDelivery, testing::FileContent(dir_.path() + "/entrega.csv")) << what;
    EXPECT_EQ(kDelivery, testing::FileContent(dir_.path() + "/coral/a.txt")) << what;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/coral/r.json")) << what;
  }
}

// The attack: a link planted at a report's name, to a file the run's user may write (a device, as
// root). The malformed .env shows that nothing was read, and the target keeps its bytes.
TEST_F(EarlyEndTest, AnOutputAtAPlantedLinkIsRefusedBeforeAnythingIsRead) {
  const std::string target = dir_.Write("alvo", "intocado\n");
  std::filesystem::create_symlink(target, dir_.path() + "/r.json");
  const std::string kLink =
      ", que é um link simbólico; um relatório nunca é escrito através de "
      "um link (só por um link seu para /dev/stdout ou /dev/stderr)\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-maquina", "iquine", "-arquivo", "x.csv", "-relatorio", "r.json"},
       "-relatorio nomeia \"r.json\"" + kLink},
      {{"-maquina", "iquine", "-arquivo", "x.csv", "-mudancas", "r.json"},
       "-mudancas nomeia \"r.json\"" + kLink},
      {{"-maquina", "coral", "-pasta", "p", "-rejeitadas", "r.json"},
       "-rejeitadas nomeia \"r.json\"" + kLink},
      {{"-maquina", "iquine", "-reverter", "-relatorio-html", "r.json"},
       "-relatorio-html nomeia \"r.json\"" + kLink},
      {{"-historico", "-relatorio", "r.json"}, "-relatorio nomeia \"r.json\"" + kLink},
      {{"-relatorio", "r.json"}, "-relatorio nomeia \"r.json\"" + kLink},
  };
  for (const Case& c : cases) {
    testing::RunOutput run = Run(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(1, run.status) << what;
    EXPECT_EQ(c.err, Messages(run.err)) << what;
    EXPECT_EQ("intocado\n", testing::FileContent(target)) << what;
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() + "/r.json")) << what;
  }
}

TEST_F(EarlyEndTest, TwoOutputsNamingTheSameFileAreAnOptionError) {
  const std::string usage = kUsage;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-relatorio", "r.json", "-relatorio-html", "./r.json"},
       "-relatorio e -relatorio-html nomeiam o mesmo arquivo \"./r.json\"; dê a cada um o seu\n"},
      {{"-mudancas", "-", "-rejeitadas", "/dev/stdout"},
       "-rejeitadas e -mudancas nomeiam o mesmo arquivo \"-\"; dê a cada um o seu\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-maquina", "iquine", "-arquivo", "x.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::RunOutput run = Run(args);
    const std::string what = ::testing::PrintToString(args);
    EXPECT_EQ(2, run.status) << what;
    EXPECT_EQ(c.err + usage, Messages(run.err)) << what;
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/r.json")) << what;
  }
}

// The unit's .args file adds options, after the command line's; one that would do more than
// options is refused before anything else is read.
TEST_F(EarlyEndTest, AnArgumentsFileAddsOptionsOnly) {
  const std::string args = dir_.Write("iquine.args", "DOSACOR_ARGS=-limite-remocao 101\n");
  ASSERT_EQ(0, ::chmod(args.c_str(), 0644));
  testing::RunOutput run =
      Run({"-maquina", "iquine", "-arquivo", "x", "-argumentos", "iquine.args"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("invalid value \"101\" for flag -limite-remocao: fora do intervalo, de 0 a 100\n" +
                std::string(kUsage),
            Messages(run.err));
  dir_.Write("iquine.args", "DB_HOST=203.0.113.9\nLD_PRELOAD=/tmp/x.so\n");
  run = Run({"-maquina", "iquine", "-arquivo", "x", "-argumentos", "iquine.args"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("iquine.args só pode ter DOSACOR_ARGS, não DB_HOST\n", Messages(run.err));
}

TEST_F(EarlyEndTest, RefusesSettingsAnotherUserCouldHaveWritten) {
  // Had the entries been applied, the client library would load the plugin named, as this user.
  std::string env = dir_.Write(".env", "DB_DRIVER=mysql\nDB_HOST=127.0.0.1\nDB_PORT=1\n");
  ASSERT_EQ(0, ::chmod(env.c_str(), 0602));
  std::ofstream(env, std::ios::app) << "LIBMYSQL_PLUGINS=hostile\nMARIADB_PLUGIN_DIR=" << dir_.path()
                                    << "\n";
  testing::RunOutput run = Run({"-maquina", "sw", "-arquivo", "x.csv"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(".env pode ser alterado por outros usuários (modo 0602); use chmod 600 .env\n",
            Messages(run.err))
      << run.err;
}

// A server that offers no TLS and asks for the password in the clear gets the log-in, never the
// password, whatever DB_TLS says; verificar does not even log in.
TEST(ImpostorTest, NoSettingHandsThePasswordToAServerThatProvedNothing) {
  testing::ImpostorServer impostor;
  const std::string kPassword = "Senha-do-dosacor-7Qx";
  struct Case {
    const char* name;
    std::string tls;  // the DB_TLS line, empty for none
    bool logs_in;
    std::string refusal;  // what the run's one line says of it
  };
  const std::string kConnect = "não foi possível conectar ao banco com as configurações de .env: ";
  const std::string kRefused =
      kConnect + "TLS/SSL error: SSL is required, but the server does not support it";
  const std::string kRefusedLogIn = kConnect + db::kLogInRefused;
  const Case cases[] = {
      {"unset", "", true, kRefusedLogIn},
      {"desligado", "DB_TLS=desligado\n", true, kRefusedLogIn},
      {"preferir", "DB_TLS=preferir\n", true, kRefusedLogIn},
      {"exigir", "DB_TLS=exigir\n", true, kRefusedLogIn},
      {"verificar", "DB_TLS=verificar\n", false, kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write(".env", "DB_DRIVER=mysql\nDB_USER=dosacor\nDB_PASS=" + kPassword +
                          "\nDB_HOST=127.0.0.1\nDB_PORT=" + impostor.port() + "\nDB_NAME=tintas\n" +
                          c.tls);
    const int logins = impostor.logins();
    testing::RunOutput run =
        RunDosacor({"-maquina", "iquine", "-arquivo", "formulas.csv"}, dir.path());
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_EQ(c.logs_in ? logins + 1 : logins, impostor.logins());
    EXPECT_NE(std::string::npos, run.err.find(c.refusal + "; confira ")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("panic")) << run.err;
    EXPECT_EQ(std::string::npos, impostor.Received().find(kPassword));
    EXPECT_EQ(std::string::npos, run.err.find(kPassword));
  }
}

// A hostile server's error text reaches the operator's terminal escaped, in the run's line too.
TEST(ImpostorTest, AServersErrorTextCannotSteerTheTerminal) {
  testing::ImpostorServer impostor([](const std::string&) {
    testing::ImpostorAnswer answer;
    answer.error = {1105, "\x1b[2J\x1b[H Importacao concluida\x07"};
    return answer;
  });
  TempDir dir;
  dir.Write(".env", "DB_DRIVER=mysql\nDB_USER=dosacor\nDB_PASS=x\nDB_HOST=127.0.0.1\nDB_PORT=" +
                        impostor.port() + "\nDB_NAME=tintas\n");
  testing::RunOutput run = RunDosacor({"-maquina", "iquine", "-arquivo", "formulas.csv"}, dir.path());
  EXPECT_EQ(2, run.status) << run.err;
  EXPECT_NE(
      std::string::npos,
      run.err.find("não foi possível conectar ao banco com as configurações de .env: Error 1105 "
                   "(HY000): \\x1b[2J\\x1b[H Importacao concluida\\a; confira "))
      << run.err;
  EXPECT_EQ(std::string::npos, run.err.find('\x1b')) << run.err;
}

// A hostile server that answers a count with a word, after the work table was made: the run stops
// with a clear error instead of dying on it, drops its work table and writes its report.
// A server's answer of the wrong kind, wherever it comes: a clear error, exit 2, the report written
// and the work table, once made, dropped.
TEST(ImpostorTest, AnAnswerOfTheWrongKindStopsTheRunCleanly) {
  struct Case {
    const char* name;
    const char* asked;  // the statement whose answer is wrong, by a piece of its text
    std::vector<std::string> columns;
    std::vector<std::string> row;
    std::string error;  // how the report's error begins
    bool after_work_table;
  };
  const Case cases[] = {
      {"a count that is no number",
       "SELECT COUNT(DISTINCT",
       {"COUNT(*)"},
       {"abc"},
       "resposta inesperada do servidor para a contagem das cores de dosacor_iquine: \"abc\" não "
       "é um número",
       true},
      {"whether a table exists",
       "SELECT COUNT(*) FROM information_schema.TABLES",
       {"COUNT(*)"},
       {"abc"},
       "resposta inesperada do servidor para a existência de ",
       false},
      {"a trigger's row cut short",
       "FROM information_schema.TRIGGERS",
       {"TRIGGER_NAME"},
       {"t"},
       "resposta inesperada do servidor para os gatilhos de dosacor_iquine: uma linha de 1 colunas "
       "em vez de 6",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> statements;
    testing::ImpostorServer impostor([&](const std::string& q) {
      {
        std::lock_guard lock(mutex);
        statements.push_back(q);
      }
      // Just enough of a server for an import to reach its swap: a session in utf8mb4, the
      // brand's lock held, and no rows for anything else asked.
      testing::ImpostorAnswer answer;
      if (q.find(c.asked) != std::string::npos) {
        answer.columns = c.columns;
        answer.rows = {std::vector<std::optional<std::string>>(c.row.begin(), c.row.end())};
      } else if (q.starts_with("SELECT @@SESSION.sql_mode, @@SESSION.character_set_client")) {
        answer.columns = {"sql_mode", "character_set_client"};
        answer.rows = {{"", "utf8mb4"}};
      } else if (q.starts_with("SELECT @@SESSION.character_set_client")) {
        answer.columns = {"character_set_client"};
        answer.rows = {{"utf8mb4"}};
      } else if (q.starts_with("SELECT 1 FROM dosacor_trava")) {
        answer.columns = {"1"};
        answer.rows = {{"1"}};
      } else if (q.starts_with("SELECT @@SESSION.")) {
        answer.columns = {"value"};
        answer.rows = {{"50"}};
      } else if (q.starts_with("SELECT COUNT(")) {
        answer.columns = {"COUNT(*)"};
        answer.rows = {{"0"}};
      } else if (q.starts_with("SELECT") || q.starts_with("SHOW")) {
        answer.columns = {"a", "b", "c", "d", "e", "f", "g", "h"};
      }
      return answer;
    });
    TempDir dir;
    dir.Write(".env", "DB_DRIVER=mysql\nDB_USER=dosacor\nDB_PASS=x\nDB_HOST=127.0.0.1\nDB_PORT=" +
                          impostor.port() + "\nDB_NAME=tintas\n");
    dir.Write("formulas.csv", "header\nCOL;C1;Azul;;PROD;B1;0,9 L;900;AX;1,5\n");
    testing::RunOutput run = RunDosacor(
        {"-maquina", "iquine", "-arquivo", "formulas.csv", "-relatorio", "r.json"}, dir.path());
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("panic: " + c.error)) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("erro inesperado")) << run.err;
    const nlohmann::json report =
        nlohmann::json::parse(testing::FileContent(dir.path() + "/r.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    EXPECT_TRUE(report["erro"].get<std::string>().starts_with(c.error)) << report["erro"];
    EXPECT_EQ("falhou", report["resultado"]);
    if (!c.after_work_table) continue;
    EXPECT_EQ(1u, report["arquivos"].size());
    std::lock_guard lock(mutex);
    std::string work;
    for (const std::string& q : statements) {
      if (q.starts_with("CREATE TABLE dosacor_iquine_carga_")) {
        work = q.substr(13, q.find(' ', 13) - 13);
      }
    }
    ASSERT_FALSE(work.empty());
    auto asked = std::find_if(statements.begin(), statements.end(), [&](const std::string& q) {
      return q.find(c.asked) != std::string::npos;
    });
    EXPECT_NE(statements.end(), std::find(asked, statements.end(), "DROP TABLE IF EXISTS " + work));
  }
}

}  // namespace
}  // namespace dosacor::driver
