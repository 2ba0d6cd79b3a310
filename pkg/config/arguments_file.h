#ifndef DOSACOR_PKG_CONFIG_ARGUMENTS_FILE_H_
#define DOSACOR_PKG_CONFIG_ARGUMENTS_FILE_H_

#include <string>
#include <vector>

#include "pkg/status/status.h"

namespace dosacor::config {

// The options kept in the file `path` (-argumentos; the systemd unit's /etc/dosacor/<brand>.args),
// as words to parse after the command line's. The file is read and checked as a settings file is
// (ReadSettingsFile: the user's or root's own, writable by no one else, every folder on its way
// too) and has the settings file's format, but may hold only DOSACOR_ARGS, whose value is split at
// blanks and tabs: any other name, such as DB_HOST (which would win over the unit's credential),
// LD_PRELOAD or TMPDIR, is refused,
//   "<path> só pode ter DOSACOR_ARGS, não <name>"
// and so are the options the unit gives itself, which the file could otherwise take over:
//   "<path> não pode ter a opção <option>: o serviço já a dá"
// for -maquina, -config and -argumentos. ReadSettingsFile's errors as they are.
Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path);

}  // namespace dosacor::config

#endif  // DOSACOR_PKG_CONFIG_ARGUMENTS_FILE_H_
