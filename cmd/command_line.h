#ifndef DOSACOR_CMD_COMMAND_LINE_H_
#define DOSACOR_CMD_COMMAND_LINE_H_

#include <chrono>
#include <optional>
#include <string>

#include "cmd/run_end.h"
#include "internals/brands/brand.h"
#include "internals/report/report.h"
#include "internals/options/options.h"

namespace dosacor::driver {

// The run's deadline; no wait an option asks for may outlast it.
inline constexpr auto kRunTimeout = std::chrono::hours(3);

// What the command line asks of the run besides its options: import (or validate, as the options
// say), or put the previous catalogue back.
enum class Action { kImport, kRevert };

// A run as the command line asked for it.
struct Command {
  Action action = Action::kImport;
  bool version = false;
  std::string machine;  // as typed
  loader::Paths paths;
  options::RunOptions options;
  report::Outputs outputs;
  std::string settings = ".env";          // -config
  std::optional<unsigned> history_shown;  // -historico: how many runs to list
};

// Reads the command line into `command`: true when the run goes on; else false with how it ends
// here in `ending` (a help request, an option error, each already written out, exit 0 or 2).
bool ReadCommandLine(int argc, char** argv, Command* command, Ending* ending);

// What the run does, in the words of the report and the history.
std::string OperationOf(const Command& command);

}  // namespace dosacor::driver

#endif  // DOSACOR_CMD_COMMAND_LINE_H_
