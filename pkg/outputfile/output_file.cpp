#include "pkg/outputfile/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>

#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::outputfile {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 64 * 1024;

// N of "/proc/self/fd/N" or "/dev/fd/N"; 1 and 2 for "/dev/stdout" and "/dev/stderr".
std::optional<int> DescriptorNamed(std::string_view path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return fd;
  }
  return std::nullopt;
}

// The standard output or error that the link `path` (already lstat()ed as `info`) names, when the
// link is the run's user's own: a link someone else planted, or one that leads anywhere else, is
// never followed. Only the descriptor is used, never the link's target, so a link swapped after
// this look still writes nowhere but there.
std::optional<int> OwnStandardLink(const std::string& path, const struct stat& info) {
  if (!S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  std::optional<int> fd = DescriptorNamed(std::string_view(target, static_cast<size_t>(n)));
  if (fd && (*fd == STDOUT_FILENO || *fd == STDERR_FILENO)) return fd;
  return std::nullopt;
}

// The process's own descriptor that `path` stands for (see Output), if any. Replacing such a name
// would replace the system's link for every process, and reopening it would not share the
// descriptor's offset: it is written through the descriptor instead.
std::optional<int> OwnDescriptor(const std::string& path) {
  if (path == "-") return STDOUT_FILENO;
  if (std::optional<int> fd = DescriptorNamed(path)) return fd;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return OwnStandardLink(path, info);
}

// "30 s", or "200 ms" for a limit of less than a second.
std::string LimitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// Why a name, as lstat() shows it, is no place for a report; empty when it is.
std::string UnsafeKind(const struct stat& info) {
  const bool ours = info.st_uid == ::geteuid() || info.st_uid == 0;
  if (S_ISLNK(info.st_mode)) {
    return "um link simbólico; um relatório nunca é escrito através de um link (só por um link seu "
           "para /dev/stdout ou /dev/stderr)";
  }
  if (S_ISFIFO(info.st_mode) && !ours) return "um FIFO de outro usuário; escolha outro arquivo";
  if (S_ISCHR(info.st_mode) && !ours) {
    return "um dispositivo de outro usuário; escolha outro arquivo";
  }
  if (S_ISBLK(info.st_mode)) return "um dispositivo de blocos; escolha outro arquivo";
  if (S_ISSOCK(info.st_mode)) return "um socket; escolha outro arquivo";
  return "";
}

// The name as an absolute path without links: of the file itself when it exists, else of the
// folder it would be in, with its own name after.
fs::path Resolved(const std::string& path) {
  std::error_code error;
  fs::path whole = fs::canonical(path, error);
  if (!error) return whole;
  fs::path absolute = fs::absolute(path, error);
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
  return (error ? absolute.parent_path() : folder) / absolute.filename();
}

bool Inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<Output>> Output::Open(const std::string& path,
                                             std::chrono::milliseconds write_limit) {
  std::unique_ptr<Output> output(new Output());
  output->path_ = path;
  output->write_limit_ = write_limit;
  if (std::optional<int> own = OwnDescriptor(path)) {
    output->fd_ = ::fcntl(*own, F_DUPFD_CLOEXEC, 0);
    if (output->fd_ < 0) return Status::Error(OsErrorText("open", path, errno));
    return output;
  }
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    if (std::string why = UnsafeKind(named); !why.empty()) {
      return Status::Error(unicode::Quote(path) + " é " + why);
    }
    // O_NONBLOCK: a FIFO with no reader is an error, not a run that never ends; it stays set, on
    // this description of the run's own, so that no write can wait past the limit.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Status::Error(OsErrorText("open", path, errno));
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      ::close(fd);
      return Status::Error(unicode::Quote(path) +
                           " foi trocado enquanto era aberto; nada foi escrito");
    }
    output->fd_ = fd;
    return output;
  }
  Result<std::unique_ptr<atomicfile::Replacement>> file = atomicfile::Replacement::Begin(path);
  if (!file.ok()) return file.status();
  output->replacement_ = std::move(file.value());
  return output;
}

Output::~Output() {
  if (fd_ >= 0) ::close(fd_);
}

Status Output::Write(std::string_view text) {
  if (replacement_) return replacement_->Write(text);
  buffer_ += text;
  return buffer_.size() < kBufferSize ? failed_ : Flush();
}

// Each piece waits for room at most the limit, and is no larger than what a pipe takes at once:
// standard output is shared with the caller's shell, so it stays blocking, and a piece a
// blocking write could wait on is never asked for.
Status Output::Flush() {
  const auto limit = std::chrono::steady_clock::now() + write_limit_;
  size_t written = 0;
  while (failed_.ok() && written < buffer_.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      failed_ = Status::Error("write " + path_ + ": ninguém leu a saída em " +
                              LimitText(write_limit_) + "; ela foi abandonada");
      break;
    }
    const size_t piece = std::min<size_t>(buffer_.size() - written, PIPE_BUF);
    ssize_t n = ::write(fd_, buffer_.data() + written, piece);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) failed_ = Status::Error(OsErrorText("write", path_, n < 0 ? errno : EIO));
    if (n > 0) written += static_cast<size_t>(n);
  }
  buffer_.clear();
  return failed_;
}

Status Output::Commit() {
  if (replacement_) return replacement_->Commit();
  return Flush();
}

std::string Unsafe(const std::string& path) {
  if (path.empty() || OwnDescriptor(path)) return "";
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return "";
  return UnsafeKind(named);
}

Status RefuseUnsafe(const std::string& option, const std::string& path) {
  std::string why = Unsafe(path);
  if (why.empty()) return Status();
  return Status::Error(option + " nomeia " + unicode::Quote(path) + ", que é " + why);
}

Status RefuseSame(const std::pair<std::string, std::string>& a,
                  const std::pair<std::string, std::string>& b) {
  const std::string& x = a.second;
  const std::string& y = b.second;
  if (x.empty() || y.empty()) return Status();
  bool same = false;
  std::optional<int> x_fd = OwnDescriptor(x), y_fd = OwnDescriptor(y);
  struct stat xs {
  }, ys{};
  if (x_fd || y_fd) {
    same = x_fd == y_fd;
  } else if (::stat(x.c_str(), &xs) == 0 && ::stat(y.c_str(), &ys) == 0) {
    same = xs.st_dev == ys.st_dev && xs.st_ino == ys.st_ino && !S_ISCHR(xs.st_mode);
  } else {
    same = Resolved(x) == Resolved(y);
  }
  if (!same) return Status();
  return Status::Error(a.first + " e " + b.first + " nomeiam o mesmo arquivo " + unicode::Quote(y) +
                       "; dê a cada um o seu");
}

Status RefuseInput(const std::string& option, const std::string& path,
                   const std::vector<std::string>& files, const std::vector<std::string>& folders) {
  if (path.empty() || OwnDescriptor(path)) return Status();
  struct stat output {};
  const bool exists = ::stat(path.c_str(), &output) == 0;
  if (exists && !S_ISREG(output.st_mode) && !S_ISDIR(output.st_mode)) return Status();
  for (const std::string& file : files) {
    struct stat input {};
    if (exists && ::stat(file.c_str(), &input) == 0 && input.st_dev == output.st_dev &&
        input.st_ino == output.st_ino) {
      return Status::Error(option + " nomeia " + unicode::Quote(path) +
                           ", que é um arquivo da entrega; escolha outro arquivo");
    }
  }
  const fs::path where = Resolved(path);
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    if (Inside(where, Resolved(folder))) {
      return Status::Error(option + " nomeia " + unicode::Quote(path) +
                           ", que fica na pasta da entrega " + unicode::Quote(folder) +
                           "; escolha outro lugar");
    }
  }
  return Status();
}

}  // namespace dosacor::outputfile
