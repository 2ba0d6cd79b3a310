#include "pkg/atomicfile/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "pkg/status/os_error.h"

namespace dosacor::atomicfile {
namespace {

constexpr size_t kBufferSize = 64 * 1024;

// Eight letters or digits, unpredictable to another user.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return suffix;
}

}  // namespace

// A new file beside `path` under a name nobody else chose, open for writing. O_EXCL makes a file
// or a link already at that name an error to retry, never a place to write; the mode 0666 lets the
// umask (or the folder's default ACL) give the file what the user's files normally get.
Result<std::unique_ptr<Replacement>> Replacement::Begin(const std::string& path) {
  constexpr int kAttempts = 100;
  std::string name;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    name = path + ".tmp-" + RandomSuffix();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<Replacement>(new Replacement(path, name, fd));
    if (errno != EEXIST) return Status::Error(OsErrorText("open", name, errno));
  }
  return Status::Error(OsErrorText("open", name, EEXIST));
}

Replacement::Replacement(std::string path, std::string temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {}

Replacement::~Replacement() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

Status Replacement::Write(std::string_view text) {
  buffer_ += text;
  return buffer_.size() < kBufferSize ? failed_ : Flush();
}

Status Replacement::Flush() {
  size_t written = 0;
  while (failed_.ok() && written < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + written, buffer_.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed_ = Status::Error(OsErrorText("write", temporary_, n < 0 ? errno : EIO));
    if (n > 0) written += static_cast<size_t>(n);
  }
  buffer_.clear();
  return failed_;
}

Status Replacement::Commit() {
  Status done = Flush();
  if (done.ok() && ::fsync(fd_) != 0) done = Status::Error(OsErrorText("write", temporary_, errno));
  if (::close(fd_) != 0 && done.ok()) done = Status::Error(OsErrorText("write", temporary_, errno));
  fd_ = -1;
  // A rename replaces whatever is at `path`, a link included, and never writes through it.
  if (done.ok() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    done = Status::Error(OsErrorText("rename", path_, errno));
  }
  committed_ = done.ok();
  return done;
}

Status Replace(const std::string& path, std::string_view text) {
  Result<std::unique_ptr<Replacement>> file = Replacement::Begin(path);
  if (!file.ok()) return file.status();
  Status written = file.value()->Write(text);
  return written.ok() ? file.value()->Commit() : written;
}

}  // namespace dosacor::atomicfile
