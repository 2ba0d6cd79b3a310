#ifndef DOSACOR_TESTING_SUBPROCESS_H_
#define DOSACOR_TESTING_SUBPROCESS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dosacor::testing {

struct RunOutput {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// Called with the child's process id on a thread of its own while the child runs, for example
// to signal it; RunProgram returns once both the child and this have ended.
using WhileRunning = std::function<void(int pid)>;

// Runs `argv` (argv[0] is the program path and the invocation name) in `cwd` with an environment
// of exactly `env`, no standard input, and waits for it. Standard error goes to a pipe, or to a
// pseudo-terminal when `stderr_on_terminal`.
RunOutput RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::string>& env, bool stderr_on_terminal = false,
                     const WhileRunning& during = nullptr);

// Runs the dosacor binary of this build with `args`, like RunProgram.
RunOutput RunDosacor(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env = {},
                     bool stderr_on_terminal = false, const WhileRunning& during = nullptr);

// The message of the last log line of a run's standard error, without the date and time that
// start every log line ("YYYY/MM/DD HH:MM:SS "), when `err` is made of whole log lines only; else
// `err` itself, so that a failed comparison shows whatever else the run wrote.
std::string LastLogMessage(const std::string& err);

// A fresh directory under the system's temporary folder, removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to `name` under the directory (creating parent folders) and returns its path.
  // A file named .env holds a password and is given mode 0600, as it should be in use.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of the file at `path`; empty when it cannot be read.
std::string FileContent(const std::string& path);

// The environment variable `name`, or nullopt when unset or empty.
std::optional<std::string> Env(const char* name);

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_SUBPROCESS_H_
