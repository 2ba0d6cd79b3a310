#include "pkg/config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pkg/logging/logging.h"
#include "testing/subprocess.h"

namespace dosacor::config {
namespace {

const char kBom[] = "\xef\xbb\xbf";

// Each test runs in a fresh working directory with the database variables unset; the directory
// and the variables are put back afterwards.
class GetDatabasePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    old_cwd_ = cwd;
    for (const std::string& name : Names()) {
      const char* value = std::getenv(name.c_str());
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name.c_str());
    }
    ASSERT_EQ(0, ::chdir(dir_.path().c_str()));
  }

  void TearDown() override {
    EXPECT_EQ(0, ::chdir(old_cwd_.c_str()));
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  static std::vector<std::string> Names() {
    return {
        "DB_DRIVER", "DB_USER",   "DB_PASS",
        "DB_HOST",   "DB_PORT",   "DB_NAME",
        "DB_TLS",    "DB_TLS_CA", std::string(kBom) + "DB_DRIVER",
    };
  }

  void WriteEnvFile(const std::string& content) { dir_.Write(".env", content); }

  static void SetAll() {
    for (const char* name : {"DB_DRIVER", "DB_USER", "DB_PASS", "DB_HOST", "DB_PORT", "DB_NAME"}) {
      ::setenv(name, "set", 1);
    }
    ::setenv("DB_DRIVER", "mysql", 1);
  }

  static std::string ErrorText() { return GetDatabasePath().error.message(); }

 private:
  testing::TempDir dir_;
  std::string old_cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(GetDatabasePathTest, MysqlTakesTheFileWhereTheEnvironmentIsEmpty) {
  ::setenv("DB_USER", "from env", 1);
  ::setenv("DB_PASS", "", 1);
  ::setenv("DB_HOST", " spaced ", 1);
  WriteEnvFile(
      "DB_DRIVER=mysql\n"
      "DB_USER=from file\n"
      "DB_PASS=\"p@ss word;#\"\n"
      "DB_HOST=db.example\n"
      "DB_PORT=3307\n"
      "DB_NAME=loja\n");
  DatabasePath path = GetDatabasePath();
  EXPECT_EQ("mysql", path.driver);
  EXPECT_TRUE(path.known);
  EXPECT_EQ("from env", path.mysql.user);
  EXPECT_EQ("p@ss word;#", path.mysql.password);
  EXPECT_EQ(" spaced ", path.mysql.host);
  EXPECT_EQ("3307", path.mysql.port);
  EXPECT_EQ("loja", path.mysql.database);
  EXPECT_EQ("", path.postgres);
}

// The run reads its other settings from the value, as read once: the file's, or the environment's
// as it was before the file was applied.
TEST_F(GetDatabasePathTest, KeepsEverySettingAsAValue) {
  ::setenv("DB_USER", "from env", 1);
  ::setenv("DB_PASS", "", 1);
  WriteEnvFile(
      "DB_DRIVER=mysql\n"
      "DB_USER=from file\n"
      "DB_PASS=from file\n"
      "DOSACOR_PRAZO_BLOQUEIO=30\n");
  ::unsetenv("DOSACOR_PRAZO_BLOQUEIO");
  DatabasePath path = GetDatabasePath();
  ::unsetenv("DOSACOR_PRAZO_BLOQUEIO");
  EXPECT_EQ("30", path.Setting("DOSACOR_PRAZO_BLOQUEIO"));
  EXPECT_EQ("from env", path.Setting("DB_USER"));
  EXPECT_EQ("from file", path.Setting("DB_PASS"));
  EXPECT_EQ("", path.Setting("DB_NAME"));
}

TEST_F(GetDatabasePathTest, WarnsOfAFileOthersMayRead) {
  WriteEnvFile("DB_DRIVER=mysql\nDB_PASS=secret\n");
  const std::string kWarning = ".env pode ser lido por outros usuários (modo ";
  struct Case {
    unsigned mode;
    std::string warning;
  };
  const Case cases[] = {
      {0600, ""},
      {0400, ""},
      {0500, ""},
      {0700, ""},
      {0640, kWarning + "0640); use chmod 600 .env"},
      {0644, kWarning + "0644); use chmod 600 .env"},
      {0604, kWarning + "0604); use chmod 600 .env"},
      {01644, kWarning + "1644); use chmod 600 .env"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0, ::chmod(".env", c.mode));
    EXPECT_EQ(c.warning, GetDatabasePath().warning) << std::oct << c.mode;
  }
}

TEST_F(GetDatabasePathTest, PostgresBuildsTheConnectionText) {
  WriteEnvFile(
      "DB_DRIVER=postgres\nDB_USER=ana\nDB_PASS=s3nha\nDB_HOST=pg\nDB_PORT=5432\nDB_NAME=loja\n");
  DatabasePath path = GetDatabasePath();
  EXPECT_EQ("postgres", path.driver);
  EXPECT_TRUE(path.known);
  EXPECT_EQ("host=pg port=5432 user=ana password=s3nha dbname=loja", path.postgres);
  EXPECT_EQ("", path.mysql.user);
}

TEST_F(GetDatabasePathTest, OtherDriverNamesAreUnknown) {
  for (const char* driver : {"MySQL", "mariadb", ""}) {
    ::setenv("DB_DRIVER", driver, 1);
    WriteEnvFile("DB_USER=ana\nDB_HOST=pg\n");
    DatabasePath path = GetDatabasePath();
    EXPECT_EQ(driver, path.driver);
    EXPECT_FALSE(path.known) << driver;
    EXPECT_EQ("", path.mysql.user) << driver;
    EXPECT_EQ("", path.postgres) << driver;
  }
  ::unsetenv("DB_DRIVER");
  EXPECT_EQ("", GetDatabasePath().driver);
}

TEST_F(GetDatabasePathTest, CarriageReturnsAreTrimmed) {
  WriteEnvFile("DB_DRIVER=mysql\r\nDB_USER=ana\r\nDB_NAME=loja\r\n");
  DatabasePath path = GetDatabasePath();
  EXPECT_EQ("mysql", path.driver);
  EXPECT_EQ("ana", path.mysql.user);
  EXPECT_EQ("loja", path.mysql.database);
}

TEST_F(GetDatabasePathTest, ByteOrderMarkJoinsTheFirstName) {
  WriteEnvFile(std::string(kBom) + "DB_DRIVER=mysql\nDB_NAME=loja\n");
  DatabasePath path = GetDatabasePath();
  EXPECT_EQ("", path.driver);
  EXPECT_FALSE(path.known);
  EXPECT_STREQ("mysql", std::getenv((std::string(kBom) + "DB_DRIVER").c_str()));
}

TEST_F(GetDatabasePathTest, MysqlReadsTheTlsSettings) {
  ::setenv("DB_TLS", "verificar", 1);
  WriteEnvFile("DB_DRIVER=mysql\nDB_TLS=exigir\nDB_TLS_CA=/etc/dosacor/ca.pem\n");
  DatabasePath path = GetDatabasePath();
  EXPECT_EQ(db::Tls::kVerify, path.mysql.tls);
  EXPECT_EQ("/etc/dosacor/ca.pem", path.mysql.tls_ca);

  ::unsetenv("DB_TLS");
  ::unsetenv("DB_TLS_CA");
  WriteEnvFile("DB_DRIVER=mysql\n");
  EXPECT_EQ(db::Tls::kOff, GetDatabasePath().mysql.tls);
}

// A .env that cannot be used aborts the run, even when the environment already holds every
// variable it would set.
struct AbortCase {
  const char* name;
  std::optional<std::string> env_file;  // nullopt: no .env at all
  bool every_variable_set;
  std::string abort;
};

class GetDatabasePathAbortTest : public GetDatabasePathTest,
                                 public ::testing::WithParamInterface<AbortCase> {};

TEST_P(GetDatabasePathAbortTest, GivesTheReadersError) {
  const AbortCase& c = GetParam();
  if (c.every_variable_set) SetAll();
  if (c.env_file) WriteEnvFile(*c.env_file);
  EXPECT_EQ(c.abort, ErrorText());
}

const char kTwoParts[] =
    "failed to parse file at .env: failed to parse line, expected 2 parts got 1";

INSTANTIATE_TEST_SUITE_P(
    Files, GetDatabasePathAbortTest,
    ::testing::Values(
        AbortCase{"MissingFile", std::nullopt, true,
                  "o arquivo de configuração do banco .env não existe: crie-o com DB_DRIVER, "
                  "DB_USER, DB_PASS, DB_HOST, DB_PORT e DB_NAME, ou indique outro com -config"},
        AbortCase{"MalformedFile", "DB_DRIVER=mysql\nDB_NAME\n", true, kTwoParts},
        AbortCase{"BlankLineWithCarriageReturn", "DB_DRIVER=mysql\r\n\r\nDB_NAME=loja\r\n", false,
                  kTwoParts},
        // The mark joins the comment sign, and the line is then a name without a value.
        AbortCase{"ByteOrderMarkUndoesACommentLine",
                  std::string(kBom) + "# database\nDB_DRIVER=mysql\n", false, kTwoParts},
        AbortCase{"BadTlsSetting", "DB_DRIVER=mysql\nDB_TLS=sim\n", false,
                  "invalid DB_TLS \"sim\": expected desligado, preferir, exigir or verificar"}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

TEST(ParseTlsTest, ModesAndCaFile) {
  struct Case {
    const char* mode;
    const char* ca;
    db::Tls tls;
  };
  for (const Case& c : std::vector<Case>{{"", "", db::Tls::kOff},
                                         {"desligado", "", db::Tls::kOff},
                                         {"preferir", "", db::Tls::kPrefer},
                                         {"exigir", "", db::Tls::kRequire},
                                         {"verificar", "", db::Tls::kVerify},
                                         {"verificar", "ca dir/ca.pem", db::Tls::kVerify}}) {
    db::Params params;
    params.tls = db::Tls::kRequire;
    Status status = ParseTls(c.mode, c.ca, &params);
    EXPECT_TRUE(status.ok()) << c.mode << ": " << status.message();
    EXPECT_EQ(c.tls, params.tls) << c.mode;
    EXPECT_EQ(c.ca, params.tls_ca) << c.mode;
  }
}

TEST(ParseTlsTest, RefusesUnknownModesAndAStrayCaFile) {
  struct Case {
    const char* mode;
    const char* ca;
    const char* error;
  };
  const char* kUnknown = ": expected desligado, preferir, exigir or verificar";
  const std::string kStrayCa = "DB_TLS_CA is set, but only DB_TLS=verificar uses a CA file";
  for (const Case& c : std::vector<Case>{{"EXIGIR", "", "invalid DB_TLS \"EXIGIR\""},
                                         {" exigir", "", "invalid DB_TLS \" exigir\""},
                                         {"required", "", "invalid DB_TLS \"required\""},
                                         {"exigir", "ca.pem", ""},
                                         {"preferir", "ca.pem", ""},
                                         {"desligado", "ca.pem", ""},
                                         {"", "ca.pem", ""}}) {
    db::Params params;
    std::string expected = *c.error ? std::string(c.error) + kUnknown : kStrayCa;
    EXPECT_EQ(expected, ParseTls(c.mode, c.ca, &params).message()) << c.mode << " " << c.ca;
  }
}

}  // namespace
}  // namespace dosacor::config
