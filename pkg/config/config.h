#ifndef DOSACOR_PKG_CONFIG_CONFIG_H_
#define DOSACOR_PKG_CONFIG_CONFIG_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "pkg/db/db.h"
#include "pkg/status/status.h"

namespace dosacor::config {

// Where the database is, as the environment says.
struct DatabasePath {
  std::string driver;  // DB_DRIVER as set
  // For "mysql": DB_USER, DB_PASS, DB_HOST, DB_PORT and DB_NAME, unchanged.
  db::Params mysql;
  // For "postgres": "host=… port=… user=… password=… dbname=…". Built, never used to connect.
  std::string postgres;
  // True when `driver` is one this module knows ("mysql" or "postgres", case counts).
  bool known = false;
  // What the operator should hear about ".env" itself (see ReadableWarning); empty for nothing.
  std::string warning;
  // Why the settings cannot be used: the file could not be read or applied, or a TLS setting was
  // refused. The rest is then not to be used.
  Status error;
  // Every variable the settings give, as read once: the environment's non-empty value, else the
  // file's. The run takes its other settings from here, not from the environment.
  std::map<std::string, std::string, std::less<>> settings;

  // The value of the variable `name` in `settings`; empty when neither sets it.
  std::string Setting(std::string_view name) const;
};

// The warning owed to the settings file `name` whose mode is `mode` when its group or others may
// read it, where it holds a password:
//   <name> pode ser lido por outros usuários (modo 0644); use chmod 600 <name>
// Empty when only its owner may.
std::string ReadableWarning(const std::string& name, unsigned mode);

// Loads the settings `file` (".env" in the working directory unless the command line named
// another) into the process environment through LoadSettingsFile (a variable that already holds a
// non-empty value keeps it) and into `settings`, which alone it then reads: DB_DRIVER, DB_USER,
// DB_PASS, DB_HOST, DB_PORT and DB_NAME, and for "mysql" also DB_TLS and DB_TLS_CA (see ParseTls),
// DB_SERVER_PUBLIC_KEY and DB_SOCKET (db::Params). A failure to read or apply the file (a missing
// one, "o arquivo de configuração do banco <file> não existe: …", and one that is not the user's
// own included), or a TLS setting ParseTls refuses, is `error`. A file that others may read is no
// failure: `warning` says so.
DatabasePath GetDatabasePath(const std::string& file = ".env");

// Fills `params->tls` and `params->tls_ca` from the values of DB_TLS and DB_TLS_CA. DB_TLS is
// empty (no TLS, as before the setting existed), "desligado", "preferir", "exigir" or "verificar",
// letter case counting; anything else gives
//   invalid DB_TLS "<value>": expected desligado, preferir, exigir or verificar
// DB_TLS_CA is used only by "verificar"; set with any other mode it gives
//   DB_TLS_CA is set, but only DB_TLS=verificar uses a CA file
// rather than leave the operator believing the server is checked.
Status ParseTls(std::string_view mode, std::string_view ca, db::Params* params);

}  // namespace dosacor::config

#endif  // DOSACOR_PKG_CONFIG_CONFIG_H_
