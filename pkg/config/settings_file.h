#ifndef DOSACOR_PKG_CONFIG_SETTINGS_FILE_H_
#define DOSACOR_PKG_CONFIG_SETTINGS_FILE_H_

#include <cstddef>
#include <string>

#include "pkg/dotenv/dotenv.h"
#include "pkg/status/status.h"

namespace dosacor::config {

// The largest settings file read; a real one holds a dozen short lines.
inline constexpr size_t kMostSettingsBytes = 1 << 20;

// A settings file as read, with what the operator should hear about it.
struct SettingsFile {
  std::string content;
  std::string warning;  // ReadableWarning of the file; empty for nothing
};

// Reads the settings file `path` whole, once it is known to be the user's own: its entries end up
// in the environment, where the database client finds the plugins it loads, so a file that
// another user can change would run that user's code as this one.
//
// The file is opened without blocking and checked before a byte is read. It is refused, naming it
// and the fix, when it is
//   not a regular file:   "<path> não é um arquivo comum; use um arquivo comum, com chmod 600 <path>"
//   over kMostSettingsBytes: "<path> tem mais de 1 MiB; não parece um arquivo de configurações"
//   owned by someone other than the effective user or root:
//                         "<path> pertence a outro usuário (<owner>); use chown <user> <path>"
//   writable by its group or others:
//                         "<path> pode ser alterado por outros usuários (modo 0602); use chmod 600 <path>"
// and so is each folder on its way, from the one named to the one the file really is in, up to
// the root, unless it is owned by the effective user or root and writable by no one else (a
// folder with the sticky bit, like /tmp, may be: no one else can rename or remove what is ours):
//   "a pasta <folder> de <path> pertence a outro usuário (<owner>); mova <path> para uma pasta sua"
//   "a pasta <folder> de <path> pode ser alterada por outros usuários (modo 0777); use chmod go-w <folder>"
// A file that cannot be opened or read gives the system's error ("open <path>: <reason>").
Result<SettingsFile> ReadSettingsFile(const std::string& path);

// ReadSettingsFile, then its entries into the process environment as dotenv::Apply sets them (for
// the database client's own lookups, such as its plugins); `warning` gets the file's
// ReadableWarning, and `entries`, when given, the file's entries. A parse error reads
// "failed to parse file at <path>: <the parse error>".
Status LoadSettingsFile(const std::string& path, std::string* warning,
                        dotenv::Entries* entries = nullptr);

}  // namespace dosacor::config

#endif  // DOSACOR_PKG_CONFIG_SETTINGS_FILE_H_
