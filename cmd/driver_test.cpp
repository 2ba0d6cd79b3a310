#include "cmd/driver.h"

#include <gtest/gtest.h>
#include <mariadb_version.h>

#include <regex>

#include "testing/subprocess.h"

namespace dosacor::driver {
namespace {

using testing::RunDosacor;
using testing::TempDir;

const char kUsage[] = "Usage of " DOSACOR_BINARY
                      ":\n"
                      "  -arquivo string\n"
                      "    \tarquivo da iquine\n"
                      "  -conexoes string\n"
                      "    \tconexões que carregam um arquivo grande em paralelo (1 a 16)\n"
                      "  -descartar-anterior\n"
                      "    \tapaga as fórmulas anteriores logo depois da troca\n"
                      "  -espera-troca string\n"
                      "    \tsegundos que a troca pode esperar, ao todo, pelos leitores da tabela "
                      "(padrão 60)\n"
                      "  -estrito\n"
                      "    \tpara sem trocar as fórmulas diante de qualquer aviso ou constatação\n"
                      "  -inputs string\n"
                      "    \textra inputs k=v,...\n"
                      "  -maquina string\n"
                      "    \tiquine|coral\n"
                      "  -pasta string\n"
                      "    \tpasta dos arquivos da coral\n"
                      "  -relatorio string\n"
                      "    \tarquivo JSON do relatório da importação\n"
                      "  -reverter\n"
                      "    \tpõe de volta as fórmulas anteriores da máquina\n"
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

TEST_F(EarlyEndTest, AbortsWhenTheSettingsCannotBeRead) {
  // Inputs pass the check, so the run reaches the database set-up and its malformed .env.
  testing::RunOutput run = Run({"-maquina", "sw", "-arquivo", "x.csv"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(0u, run.err.rfind("panic: failed to parse file at .env: failed to parse line, expected "
                              "2 parts got 1\n",
                              0))
      << run.err;

  TempDir empty;
  run = RunDosacor({"-maquina", "sw", "-arquivo", "x.csv"}, empty.path(),
                   {{"DB_DRIVER", "mysql"}, {"DB_USER", "u"}, {"DB_NAME", "d"}});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(0u, run.err.rfind("panic: open .env: no such file or directory\n", 0)) << run.err;
}

TEST_F(EarlyEndTest, AbortsOnAnUnknownDriver) {
  for (const char* driver : {"MySQL", "postgres", ""}) {
    dir_.Write(".env", std::string("DB_DRIVER=") + driver + "\n");
    testing::RunOutput run = Run({"-maquina", "sw", "-arquivo", "x.csv"});
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(0u, run.err.rfind(std::string("panic: sql: unknown driver \"") + driver +
                                    "\" (forgotten import?)\n",
                                0))
        << run.err;
  }
}

}  // namespace
}  // namespace dosacor::driver
