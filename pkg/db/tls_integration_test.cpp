#include <gtest/gtest.h>
#include <unistd.h>

#include "pkg/db/db.h"
#include "testing/database.h"
#include "testing/subprocess.h"
#include "testing/tls_fixture.h"

namespace dosacor::db {
namespace {

constexpr char kCipher[] =
    "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
    "WHERE VARIABLE_NAME = 'Ssl_cipher'";
constexpr char kTables[] =
    "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()";
constexpr char kRefused[] = "TLS/SSL error: SSL is required, but the server does not support it";

using TlsTest = testing::TlsPairTest;

TEST_F(TlsTest, EachModeEncryptsOrRefusesAsPromised) {
  enum Ca { kNone, kRight, kOther };
  struct Case {
    const char* name;
    bool server_has_tls;
    Tls tls;
    Ca ca;
    const char* host;  // empty: the server's address
    // "encrypted", "clear", or the start of the error text.
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"off, TLS offered", true, Tls::kOff, kNone, "", "clear"},
      {"prefer, TLS offered", true, Tls::kPrefer, kNone, "", "encrypted"},
      {"require, TLS offered", true, Tls::kRequire, kNone, "", "encrypted"},
      {"verify, right CA", true, Tls::kVerify, kRight, "", "encrypted"},
      {"verify, other CA", true, Tls::kVerify, kOther, "", "TLS/SSL error: "},
      {"verify, system CAs", true, Tls::kVerify, kNone, "", "TLS/SSL error: "},
      // The certificate names 127.0.0.1 only; "localhost" reaches the same server.
      {"verify, other host name", true, Tls::kVerify, kRight, "localhost",
       "TLS/SSL error: Validation of SSL server certificate failed"},
      {"off, no TLS", false, Tls::kOff, kNone, "", "clear"},
      {"prefer, no TLS", false, Tls::kPrefer, kNone, "", "clear"},
      {"require, no TLS", false, Tls::kRequire, kNone, "", kRefused},
      {"verify, no TLS", false, Tls::kVerify, kRight, "", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::ScratchDatabase& scratch = c.server_has_tls ? *with_tls_ : *without_tls_;
    Params p = scratch.params();
    p.multi_statements = true;
    p.tls = c.tls;
    if (c.ca != kNone) p.tls_ca = c.ca == kRight ? tls_server_.ca : tls_server_.other_ca;
    if (*c.host) p.host = c.host;
    Result<std::unique_ptr<Handle>> opened = Handle::Open("mysql", p);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    Handle& handle = *opened.value();

    Status ping = handle.Ping();
    if (c.outcome == "encrypted" || c.outcome == "clear") {
      ASSERT_TRUE(ping.ok()) << ping.message();
      std::string cipher = handle.QueryValue(Deadline::None(), kCipher).value().value_or("");
      EXPECT_EQ(c.outcome == "encrypted", !cipher.empty()) << cipher;
      continue;
    }
    EXPECT_EQ(0u, ping.message().rfind(c.outcome, 0)) << ping.message();
    EXPECT_EQ(std::string::npos, ping.message().find(p.password));
    // Nothing reaches the server: a statement fails the same way and leaves no table behind.
    Status exec = handle.Exec(Deadline::None(), "CREATE TABLE t (a INT)");
    EXPECT_EQ(ping.message(), exec.message());
    EXPECT_EQ(0u, handle.connection_serial());
    EXPECT_EQ("0", scratch.Value(kTables));
  }
}

// The log-in methods that never send the password work whether or not the server was verified.
TEST_F(TlsTest, ChallengeResponseAccountsLogInInEveryMode) {
  const bool had_ed25519 = with_tls_->Value(
                               "SELECT COUNT(*) FROM information_schema.PLUGINS WHERE "
                               "PLUGIN_NAME = 'ed25519' AND PLUGIN_STATUS = 'ACTIVE'") == "1";
  if (!had_ed25519) with_tls_->Exec("INSTALL SONAME 'auth_ed25519'");
  Params account = with_tls_->params();
  account.user = "dosacor_ed_" + std::to_string(::getpid());
  account.password = "Ed-" + std::to_string(::getpid());
  const std::string name = "'" + account.user + "'@'127.0.0.1'";
  with_tls_->Exec("CREATE OR REPLACE USER " + name + " IDENTIFIED VIA ed25519 USING PASSWORD('" +
                  account.password + "'); GRANT SELECT ON " + with_tls_->name() + ".* TO " + name);
  for (Tls tls : {Tls::kOff, Tls::kPrefer, Tls::kRequire, Tls::kVerify}) {
    SCOPED_TRACE(static_cast<int>(tls));
    Params p = account;
    p.tls = tls;
    if (tls == Tls::kVerify) p.tls_ca = tls_server_.ca;
    std::unique_ptr<Handle> handle = Handle::Open("mysql", p).value();
    Result<std::optional<std::string>> user =
        handle->QueryValue(Deadline::None(), "SELECT CURRENT_USER()");
    EXPECT_EQ(account.user + "@127.0.0.1",
              user.ok() ? user.value().value_or("") : user.status().message());
  }
  with_tls_->Exec("DROP USER " + name);
  if (!had_ed25519) with_tls_->Exec("UNINSTALL SONAME 'auth_ed25519'");
}

TEST_F(TlsTest, UnreadableCaFileIsRefusedAtOpen) {
  testing::TempDir dir;
  Params p = with_tls_->params();
  p.tls = Tls::kVerify;
  p.tls_ca = dir.path() + "/no-ca.pem";
  EXPECT_EQ("open " + p.tls_ca + ": no such file or directory",
            Handle::Open("mysql", p).status().message());
}

}  // namespace
}  // namespace dosacor::db
