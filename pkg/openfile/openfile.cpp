#include "pkg/openfile/openfile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::openfile {
namespace {

// O_NONBLOCK: a FIFO or a device must not hold the run in open() waiting for a writer or a
// carrier; the file is checked before anything is read from it.
constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

Identity IdentityOf(const struct stat& info, bool follow) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), follow};
}

// Side-by-side loads, the server's connections and the rejects' files together can pass a low soft
// limit; the hard limit is there for the asking.
bool RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

template <typename OpenFn>
int OpenRaisingLimit(OpenFn open) {
  int fd = open();
  if (fd < 0 && errno == EMFILE && RaiseDescriptorLimit()) fd = open();
  return fd;
}

}  // namespace

File File::Open(const std::string& path) {
  int fd = OpenRaisingLimit([&] { return ::open(path.c_str(), kFlags); });
  if (fd < 0) {
    File failed;
    failed.path_ = path;
    failed.errno_ = errno;
    return failed;
  }
  return Adopt(fd, path, /*follow=*/true);
}

File File::OpenAt(int folder, const std::string& name, std::string path) {
  int fd = OpenRaisingLimit([&] { return ::openat(folder, name.c_str(), kFlags | O_NOFOLLOW); });
  if (fd >= 0) return Adopt(fd, std::move(path), /*follow=*/false);
  // ELOOP: the entry is a link (O_NOFOLLOW); ENXIO: a socket, which cannot be opened at all.
  if (errno == ELOOP) return Unopened(std::move(path), Kind::kLink);
  if (errno == ENXIO) return Unopened(std::move(path), Kind::kOther);
  File failed;
  failed.path_ = std::move(path);
  failed.errno_ = errno;
  return failed;
}

File File::OpenSame(std::string path, const Identity& identity) {
  const int flags = identity.follow ? kFlags : kFlags | O_NOFOLLOW;
  const int fd = OpenRaisingLimit([&] { return ::open(path.c_str(), flags); });
  File file;
  if (fd >= 0) {
    file = Adopt(fd, std::move(path), identity.follow);
    if (file.ok() && file.identity_.device == identity.device &&
        file.identity_.inode == identity.inode) {
      return file;
    }
  } else {
    file.path_ = std::move(path);
    file.errno_ = errno;
    // Gone, a link (O_NOFOLLOW) or a socket: the entry is no longer the file it was.
    if (errno != ENOENT && errno != ELOOP && errno != ENXIO) return file;
  }
  File replaced;
  replaced.path_ = std::move(file.path_);
  replaced.replaced_ = true;
  return replaced;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

File File::Reopen() const {
  if (ok()) return OpenSame(path_, identity_);
  File failed;
  failed.path_ = path_;
  failed.kind_ = kind_;
  failed.errno_ = errno_;
  failed.folder_ = folder_;
  failed.replaced_ = replaced_;
  return failed;
}

std::optional<Identity> Identity::Of(int fd, bool follow) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return IdentityOf(info, follow);
}

File File::Unopened(std::string path, Kind kind) {
  File file;
  file.path_ = std::move(path);
  file.kind_ = kind;
  file.errno_ = ELOOP;
  return file;
}

File File::Adopt(int fd, std::string path, bool follow) {
  File file;
  file.path_ = std::move(path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    file.errno_ = errno;
    ::close(fd);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    file.kind_ = Kind::kOther;
    file.folder_ = S_ISDIR(info.st_mode);
    return file;
  }
  // Reads of a regular file never block anyway; cleared all the same, so that the descriptor
  // behaves like any other for whoever reads it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.kind_ = Kind::kRegular;
  file.fd_ = fd;
  file.size_ = static_cast<uint64_t>(info.st_size);
  file.identity_ = IdentityOf(info, follow);
  return file;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept
    : path_(std::move(other.path_)),
      kind_(other.kind_),
      fd_(std::exchange(other.fd_, -1)),
      errno_(other.errno_),
      folder_(other.folder_),
      size_(other.size_),
      identity_(other.identity_),
      replaced_(other.replaced_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, -1);
    errno_ = other.errno_;
    folder_ = other.folder_;
    size_ = other.size_;
    identity_ = other.identity_;
    replaced_ = other.replaced_;
  }
  return *this;
}

Status File::error() const {
  switch (kind_) {
    case Kind::kRegular:
      return Status();
    case Kind::kOther:
      if (folder_) return Status::Error(OsErrorText("open", path_, EISDIR));
      return Status::Error("open " + path_ + ": not a regular file");
    default:
      if (replaced_) {
        return Status::Error("o arquivo " + unicode::Quote(path_) +
                             " foi trocado depois de lida a pasta");
      }
      return Status::Error(OsErrorText("open", path_, errno_ != 0 ? errno_ : EBADF));
  }
}

ssize_t File::ReadAt(char* buf, size_t len, uint64_t offset) const {
  ssize_t n;
  do {
    n = ::pread(fd_, buf, len, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace dosacor::openfile
