#include "pkg/outputfile/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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
constexpr int kMostLinks = 16;

// N of "/proc/self/fd/N" or "/dev/fd/N".
std::optional<int> DescriptorNamed(std::string_view path) {
  for (std::string_view prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    int fd = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return fd;
  }
  return std::nullopt;
}

// The process's own descriptor that `path` leads to through its links, such as /dev/stdout's 1.
// Replacing such a name would replace the system's link for every process, and reopening it would
// not share the descriptor's offset: it is written through the descriptor instead.
std::optional<int> OwnDescriptor(std::string path) {
  for (int step = 0; step <= kMostLinks; ++step) {
    if (std::optional<int> fd = DescriptorNamed(path)) return fd;
    char target[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    fs::path next(std::string(target, static_cast<size_t>(n)));
    path = next.is_absolute() ? next.string() : (fs::path(path).parent_path() / next).string();
  }
  return std::nullopt;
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

Result<std::unique_ptr<Output>> Output::Open(const std::string& path) {
  std::unique_ptr<Output> output(new Output());
  output->path_ = path;
  std::optional<int> own = path == "-" ? std::optional<int>(STDOUT_FILENO) : OwnDescriptor(path);
  if (own) {
    output->fd_ = ::fcntl(*own, F_DUPFD_CLOEXEC, 0);
    if (output->fd_ < 0) return Status::Error(OsErrorText("open", path, errno));
    return output;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    // O_NONBLOCK: a FIFO with no reader is an error, not a run that never ends.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Status::Error(OsErrorText("open", path, errno));
    if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      output->fd_ = fd;
      return output;
    }
    ::close(fd);  // became a regular file meanwhile: it gets a file of its own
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

Status Output::Flush() {
  size_t written = 0;
  while (failed_.ok() && written < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
    if (n < 0 && errno == EINTR) continue;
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

Status RefuseInput(const std::string& option, const std::string& path,
                   const std::vector<std::string>& files, const std::vector<std::string>& folders) {
  if (path.empty() || path == "-" || OwnDescriptor(path)) return Status();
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
