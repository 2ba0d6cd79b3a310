#include "pkg/config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pkg/config/settings_file.h"
#include "pkg/logging/logging.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::config {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// The variables the process environment holds non-empty.
Values Environment() {
  Values set;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    std::string_view entry(*variable);
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals + 1 == entry.size()) continue;
    set[std::string(entry.substr(0, equals))] = std::string(entry.substr(equals + 1));
  }
  return set;
}

// The settings the file's `entries` and the environment as it was before them give together: a
// variable the environment holds non-empty keeps that value.
Values Resolve(const dotenv::Entries& entries, Values environment) {
  for (const auto& [name, value] : entries) environment.try_emplace(name, value);
  return environment;
}

}  // namespace

std::string DatabasePath::Setting(std::string_view name) const {
  auto found = settings.find(name);
  return found == settings.end() ? "" : found->second;
}

Status ParseTls(std::string_view mode, std::string_view ca, db::Params* params) {
  if (mode.empty() || mode == "desligado") {
    params->tls = db::Tls::kOff;
  } else if (mode == "preferir") {
    params->tls = db::Tls::kPrefer;
  } else if (mode == "exigir") {
    params->tls = db::Tls::kRequire;
  } else if (mode == "verificar") {
    params->tls = db::Tls::kVerify;
  } else {
    return Status::Error("invalid DB_TLS " + unicode::Quote(mode) +
                         ": expected desligado, preferir, exigir or verificar");
  }
  if (!ca.empty() && params->tls != db::Tls::kVerify) {
    return Status::Error("DB_TLS_CA is set, but only DB_TLS=verificar uses a CA file");
  }
  params->tls_ca = std::string(ca);
  return Status();
}

std::string ReadableWarning(const std::string& name, unsigned mode) {
  if ((mode & (S_IRGRP | S_IROTH)) == 0) return "";
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", mode & 07777);
  return name + " pode ser lido por outros usuários (modo " + octal + "); use chmod 600 " + name;
}

DatabasePath GetDatabasePath(const std::string& file) {
  DatabasePath path;
  Values environment = Environment();
  dotenv::Entries entries;
  path.error = LoadSettingsFile(file, &path.warning, &entries);
  if (!path.error.ok()) return path;
  path.settings = Resolve(entries, std::move(environment));
  auto Getenv = [&path](std::string_view name) { return path.Setting(name); };

  path.driver = Getenv("DB_DRIVER");
  if (path.driver == "mysql") {
    path.mysql.user = Getenv("DB_USER");
    path.mysql.password = Getenv("DB_PASS");
    path.mysql.host = Getenv("DB_HOST");
    path.mysql.port = Getenv("DB_PORT");
    path.mysql.database = Getenv("DB_NAME");
    path.mysql.server_public_key = Getenv("DB_SERVER_PUBLIC_KEY");
    path.mysql.socket = Getenv("DB_SOCKET");
    path.error = ParseTls(Getenv("DB_TLS"), Getenv("DB_TLS_CA"), &path.mysql);
    if (!path.error.ok()) return path;
    path.known = true;
  } else if (path.driver == "postgres") {
    std::string host = Getenv("DB_HOST");
    std::string port = Getenv("DB_PORT");
    std::string user = Getenv("DB_USER");
    std::string password = Getenv("DB_PASS");
    std::string dbname = Getenv("DB_NAME");
    path.postgres = "host=" + host + " port=" + port + " user=" + user + " password=" + password +
                    " dbname=" + dbname;
    path.known = true;
  }
  return path;
}

}  // namespace dosacor::config
