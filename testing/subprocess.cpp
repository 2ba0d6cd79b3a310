/*
 * Runs a child process to its end and captures what it writes, with helpers for the files and log
 * text that tests compare. RunDosacor puts the binary's path and a few environment defaults in
 * front of RunProgram, which sets up the streams, spawns the child, drains both outputs and then
 * reaps it. Draining comes before waiting, since a child blocked on a full pipe would not exit.
 */
#include "testing/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace dosacor::testing {
namespace {

// Reads both pipes to their end without letting either fill up and block the child.
void Drain(int out_fd, int err_fd, RunOutput* output) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&output->out, &output->err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Any event leads to a read, as a closed writer may show up as POLLHUP alone. Zero and -1
      // both end the stream: on Linux a pseudo-terminal whose other side has closed gives the
      // error EIO, not end of file.
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the loop goes on waiting for the other stream
        // alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

RunOutput RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::map<std::string, std::string>& env, bool stderr_on_terminal,
                     const WhileRunning& during) {
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (stderr_on_terminal) {
    // [0] is the side we read, [1] the side the child writes to, as with a pipe.
    if (::openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err_pipe[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copies that dup2 makes lack the close-on-exec flag, so the child keeps these two and loses
  // the original ends at exec.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Filled completely before envp takes pointers into it, since growing the vector could move the
  // strings.
  std::vector<std::string> env_lines;
  for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunOutput output;
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error("posix_spawn failed for " + argv[0]);
  }
  std::thread beside;
  if (during) beside = std::thread(during, static_cast<int>(pid));
  // The parent's write ends are closed by now; with them open, the reads would never see the end.
  Drain(out_pipe[0], err_pipe[0], &output);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (beside.joinable()) beside.join();
  // A child that exits with 3 gives 3; one killed by SIGKILL (9) gives 137.
  output.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return output;
}

RunOutput RunDosacor(const std::vector<std::string>& args, const std::string& cwd,
                     const std::map<std::string, std::string>& env, bool stderr_on_terminal,
                     const WhileRunning& during) {
  std::vector<std::string> argv = {DOSACOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // emplace leaves an existing key alone, so the caller's own values win over the defaults below.
  std::map<std::string, std::string> full = env;
  // Sanitizer builds must not report leaks of a process that ends on purpose without clean-up.
  full.emplace("ASAN_OPTIONS", "detect_leaks=0");
  // The thread sanitizer's settings hold for the binary too: where its reports go, above all.
  if (std::optional<std::string> tsan = Env("TSAN_OPTIONS")) full.emplace("TSAN_OPTIONS", *tsan);
  full.emplace("TZ", "UTC");
  return RunProgram(argv, cwd, full, stderr_on_terminal, during);
}

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string and afterwards
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "dosacor-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::filesystem::path full = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(full.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is written before
  // the mode changes.
  std::ofstream(full, std::ios::binary) << content;
  if (full.filename() == ".env") {
    std::filesystem::permissions(
        full, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  return full.string();
}

namespace {

// "YYYY/MM/DD HH:MM:SS ", the date and time that start every log line.
bool StartsWithStamp(std::string_view line) {
  // A 0 stands for any digit; every other character must match exactly.
  static constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  if (line.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

std::string LastLogMessage(const std::string& err) {
  // The final newline guarantees that each find below succeeds.
  if (err.empty() || err.back() != '\n') return err;
  std::string_view last;
  for (size_t start = 0; start < err.size();) {
    const size_t end = err.find('\n', start);
    const std::string_view line(err.data() + start, end - start);
    // One unstamped line, even an empty one, returns the whole text. With two stamped lines saying
    // "a" and "b", the result is "b".
    if (!StartsWithStamp(line)) return err;
    last = line.substr(20);
    start = end + 1;
  }
  return std::string(last);
}

std::string FileContent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  // A file that failed to open inserts nothing, which leaves the text empty.
  text << in.rdbuf();
  return text.str();
}

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace dosacor::testing
