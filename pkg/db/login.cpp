#include "pkg/db/login.h"

#include <mysql.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>

#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::db {
namespace {

// The library reads the CA file only while connecting and then names no file in its error.
Status CheckReadable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Status::Error(OsErrorText("open", path, errno));
  std::fclose(file);
  return Status();
}

// Connector/C 3.3 tries no TLS unless told to. Off is still said out loud, so that a library whose
// default is TLS does not start encrypting behind the setting's back. The library's own
// enforcement falls back to the clear when the server offers no TLS; only certificate checking
// makes it refuse such a server, which is why kRequire is checked again after connecting.
void SetTlsOptions(MYSQL* mysql, const Params& params) {
  my_bool on = 1;
  my_bool off = 0;
  if (params.tls == Tls::kOff) {
    mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &off);
    return;
  }
  mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &on);
  if (params.tls != Tls::kVerify) return;
  mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
  // Without a CA file the library loads the system's default CA store.
  if (!params.tls_ca.empty()) mysql_optionsv(mysql, MYSQL_OPT_SSL_CA, params.tls_ca.c_str());
}

// The log-in methods in which the password never leaves the client: the server sends a challenge
// and gets back an answer that is worthless for any other challenge. Every other method the
// library knows hands over the password itself, or something as good as it, to whoever is at the
// other end: mysql_clear_password and dialog in the clear; sha256_password and
// caching_sha2_password (on a full log-in) inside TLS or under an RSA key the server sends,
// neither of which proves anything unless the certificate was checked; mysql_old_password's
// answer gives the password's hash away. A server, or a man in the middle, may ask for any of
// them, so until the server has proved who it is (kVerify) only these are allowed.
constexpr char kChallengeResponseOnly[] = "mysql_native_password,client_ed25519";
// caching_sha2_password besides, where its full log-in reaches the server alone: encrypted for a
// pinned key outside TLS, or through a Unix socket of this machine.
constexpr char kWithCachingSha2[] = "mysql_native_password,client_ed25519,caching_sha2_password";

void RestrictLogIn(MYSQL* mysql, const Params& params) {
  if (params.tls == Tls::kVerify) return;
  const bool sha2_safe = !params.socket.empty() || !params.server_public_key.empty();
  mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH,
                 sha2_safe ? kWithCachingSha2 : kChallengeResponseOnly);
  if (!params.server_public_key.empty()) {
    mysql_optionsv(mysql, MYSQL_SERVER_PUBLIC_KEY, params.server_public_key.c_str());
  }
}

// The library asks the server for its key when the pinned file does not read as one, and sends
// the password itself inside TLS whether or not the certificate was checked: either would give
// the password to whoever answers, so both are refused before connecting.
Status CheckPublicKey(const Params& params) {
  if (params.server_public_key.empty()) return Status();
  if (params.tls == Tls::kPrefer || params.tls == Tls::kRequire) {
    return Status::Error(
        "DB_SERVER_PUBLIC_KEY não serve com DB_TLS=preferir ou exigir: dentro de um TLS sem "
        "certificado conferido a senha iria aberta; use DB_TLS=verificar ou deixe DB_TLS vazio");
  }
  std::FILE* file = std::fopen(params.server_public_key.c_str(), "rb");
  if (file == nullptr) return Status::Error(OsErrorText("open", params.server_public_key, errno));
  EVP_PKEY* key = PEM_read_PUBKEY(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  const bool rsa = key != nullptr && EVP_PKEY_base_id(key) == EVP_PKEY_RSA;
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (!rsa) {
    return Status::Error("DB_SERVER_PUBLIC_KEY " + unicode::Quote(params.server_public_key) +
                         " não tem uma chave pública RSA em PEM (o public_key.pem do servidor)");
  }
  return Status();
}

// The library's own text for a server that offers no TLS when it was demanded.
constexpr char kTlsRefused[] = "TLS/SSL error: SSL is required, but the server does not support it";

}  // namespace

Status CheckLogInParams(const Params& params) {
  if (params.tls == Tls::kVerify && !params.tls_ca.empty()) {
    Status ca = CheckReadable(params.tls_ca);
    if (!ca.ok()) return ca;
  }
  return CheckPublicKey(params);
}

void SetLogInOptions(MYSQL* mysql, const Params& params) {
  SetTlsOptions(mysql, params);
  RestrictLogIn(mysql, params);
}

Status CheckEncrypted(MYSQL* mysql, const Params& params) {
  if ((params.tls == Tls::kRequire || params.tls == Tls::kVerify) &&
      mysql_get_ssl_cipher(mysql) == nullptr) {
    return Status::Error(kTlsRefused);
  }
  return Status();
}

}  // namespace dosacor::db
