#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "testing/database.h"
#include "testing/subprocess.h"
#include "testing/tls_fixture.h"

namespace dosacor::driver {
namespace {

using testing::RunDosacor;

// An Iquine file of `rows` formula rows, so that each run leaves a count of its own.
std::string IquineFile(int rows) {
  std::string csv = "header\n";
  for (int i = 0; i < rows; ++i) {
    csv += "COL;C" + std::to_string(i) + ";Azul;;PROD;B1;0,9 L;900;AX;1,5\n";
  }
  return csv;
}

// The tool against the server that offers TLS, logging in as an account the server admits only
// over TLS, so that a run that succeeds was encrypted and one that sends nothing encrypted is
// turned away; and against the server without TLS.
class DriverTlsTest : public testing::TlsPairTest {
 protected:
  void SetUp() override {
    TlsPairTest::SetUp();
    if (IsSkipped()) return;
    account_ = with_tls_->params();
    account_.user = "dosacor_tls_" + std::to_string(::getpid());
    account_.password = "Pw-" + std::to_string(::getpid()) + "-never-shown";
    with_tls_->Exec("CREATE OR REPLACE USER '" + account_.user + "'@'127.0.0.1' IDENTIFIED BY '" +
                    account_.password + "' REQUIRE SSL; GRANT ALL ON " + with_tls_->name() +
                    ".* TO '" + account_.user + "'@'127.0.0.1'");
  }
  void TearDown() override {
    if (with_tls_) with_tls_->Exec("DROP USER IF EXISTS '" + account_.user + "'@'127.0.0.1'");
  }

  db::Params account_;
  testing::TempDir dir_;
};

TEST_F(DriverTlsTest, ImportsOnlyOverTheConnectionTheSettingsDemand) {
  const std::string kConnect = "não foi possível conectar ao banco com as configurações de .env: ";
  const std::string kAdvice =
      "; confira DB_HOST, DB_PORT, DB_USER, DB_PASS e DB_NAME e se o servidor está no ar";
  const std::string kRefused =
      kConnect + "TLS/SSL error: SSL is required, but the server does not support it" + kAdvice;
  const std::string missing_ca = dir_.path() + "/missing-ca.pem";
  struct Case {
    const char* name;
    bool server_has_tls;
    std::map<std::string, std::string> env;
    // Empty: the run succeeds with the completion line as its only output. Otherwise the run's
    // one line (its message), or its start when it ends in "…": exit 2 for a connection the
    // server or the client refused, 1 for settings that cannot be used.
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"require", true, {{"DB_TLS", "exigir"}}, ""},
      {"unset sends in the clear", true, {}, kConnect + "Error 1045 (28000): Access denied for …"},
      {"empty sends in the clear", true, {{"DB_TLS", ""}}, kConnect + "Error 1045 (28000): …"},
      {"off sends in the clear",
       true,
       {{"DB_TLS", "desligado"}},
       kConnect + "Error 1045 (28000): …"},
      {"verify, right CA", true, {{"DB_TLS", "verificar"}, {"DB_TLS_CA", tls_server_.ca}}, ""},
      // OpenSSL's system store starts from SSL_CERT_FILE when that is set.
      {"verify, system store",
       true,
       {{"DB_TLS", "verificar"}, {"SSL_CERT_FILE", tls_server_.ca}},
       ""},
      {"verify, other CA",
       true,
       {{"DB_TLS", "verificar"}, {"DB_TLS_CA", tls_server_.other_ca}},
       kConnect + "TLS/SSL error: …"},
      {"verify, other host name",
       true,
       {{"DB_TLS", "verificar"}, {"DB_TLS_CA", tls_server_.ca}, {"DB_HOST", "localhost"}},
       kConnect + "TLS/SSL error: Validation of SSL server certificate failed" + kAdvice},
      {"verify, missing CA file",
       true,
       {{"DB_TLS", "verificar"}, {"DB_TLS_CA", missing_ca}},
       "open " + missing_ca + ": no such file or directory"},
      {"bad mode",
       true,
       {{"DB_TLS", "talvez"}},
       "invalid DB_TLS \"talvez\": expected desligado, preferir, exigir or verificar"},
      {"require, no TLS", false, {{"DB_TLS", "exigir"}}, kRefused},
      {"verify, no TLS", false, {{"DB_TLS", "verificar"}, {"DB_TLS_CA", tls_server_.ca}}, kRefused},
      {"prefer, no TLS", false, {{"DB_TLS", "preferir"}}, ""},
      {"unset, no TLS", false, {}, ""},
  };
  std::map<bool, std::string> rows = {{true, ""}, {false, ""}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    dir_.Write(".env", testing::EnvFileFor(c.server_has_tls ? account_ : without_tls_->params()));
    dir_.Write("formulas.csv", IquineFile(static_cast<int>(i) + 1));
    testing::RunOutput run =
        RunDosacor({"-maquina", "iquine", "-arquivo", "formulas.csv"}, dir_.path(), c.env);
    if (c.failure.empty()) {
      EXPECT_EQ(0, run.status) << run.err;
      EXPECT_EQ("Importação da máquina iquine concluída", testing::LastLogMessage(run.err));
      rows[c.server_has_tls] = std::to_string(i + 1);
    } else {
      EXPECT_EQ(c.failure.starts_with(kConnect) ? 2 : 1, run.status) << run.err;
      EXPECT_EQ(std::string::npos, run.err.find("panic")) << run.err;
      const std::string kEllipsis = "…";
      if (c.failure.ends_with(kEllipsis)) {
        std::string start = c.failure.substr(0, c.failure.size() - kEllipsis.size());
        EXPECT_EQ(0u, testing::LastLogMessage(run.err).rfind(start, 0)) << run.err;
      } else {
        EXPECT_EQ(c.failure, testing::LastLogMessage(run.err));
      }
    }
    EXPECT_EQ("", run.out);
    EXPECT_EQ(std::string::npos, run.err.find(account_.password)) << run.err;
    // A failed run leaves the brand table as the last successful one left it.
    const testing::ScratchDatabase& scratch = c.server_has_tls ? *with_tls_ : *without_tls_;
    std::string count = scratch.Value(
                            "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                            "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = "
                            "'dosacor_iquine'") == "1"
                            ? scratch.Value("SELECT COUNT(*) FROM dosacor_iquine").value_or("")
                            : "";
    EXPECT_EQ(rows[c.server_has_tls], count);
  }
}

}  // namespace
}  // namespace dosacor::driver
