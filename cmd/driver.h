#ifndef DOSACOR_CMD_DRIVER_H_
#define DOSACOR_CMD_DRIVER_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "internals/brands/registry.h"

namespace dosacor::driver {

// The inputs map of a run: the comma-separated key=value pieces of `inputs` (each split at its
// first "=", key and value trimmed of Unicode white space, pieces without "=" skipped, later
// pieces winning), then `arquivo` and `pasta` as typed under their keys when they are not empty.
loader::Paths BuildPaths(const std::string& inputs, const std::string& arquivo,
                         const std::string& pasta);

// The expiry of the run's claim on a Galera cluster from `set`, the value of
// DOSACOR_PRAZO_BLOQUEIO (nullptr when unset): a whole number of seconds from 1 up, in decimal
// digits and nothing else; options::kDefaultClaimExpiry (120 seconds) for anything else.
std::chrono::seconds ClaimExpiry(const char* set);

// The duration -entrega-estavel gives: whole seconds, or a whole number followed by "s", "m" or
// "h" ("2m" is 120 seconds); 0 for an empty text; nullopt for anything else or more than the run's
// deadline of 3 hours.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

// "dosacor <version> (MariaDB Connector/C <version>)" and a line feed: this build's version and
// that of the client headers it was compiled against.
std::string VersionLine();

// One whole run of the tool. It first makes the process non-dumpable (no core file, no reading of
// its memory by other processes of the user), before anything reads a password. Returns the exit
// status for a help request or -versao (0), an option error (2), an abort (2, after the registered
// clean-up and the report) or success (0); a fatal stop ends the process from within with status 1.
int Run(int argc, char** argv);

}  // namespace dosacor::driver

#endif  // DOSACOR_CMD_DRIVER_H_
