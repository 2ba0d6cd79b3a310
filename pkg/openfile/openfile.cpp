#include "pkg/openfile/openfile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pkg/status/os_error.h"

namespace dosacor::openfile {
namespace {

// O_NONBLOCK: a FIFO or a device must not hold the run in open() waiting for a writer or a
// carrier; the file is checked before anything is read from it.
constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// A delivery's files are all held open until they are loaded, which can take more descriptors
// than the soft limit gives; the hard limit is there for the asking.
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
  return Adopt(fd, path);
}

File File::OpenAt(int folder, const std::string& name, std::string path) {
  int fd = OpenRaisingLimit([&] { return ::openat(folder, name.c_str(), kFlags | O_NOFOLLOW); });
  if (fd >= 0) return Adopt(fd, std::move(path));
  // ELOOP: the entry is a link (O_NOFOLLOW); ENXIO: a socket, which cannot be opened at all.
  if (errno == ELOOP) return Unopened(std::move(path), Kind::kLink);
  if (errno == ENXIO) return Unopened(std::move(path), Kind::kOther);
  File failed;
  failed.path_ = std::move(path);
  failed.errno_ = errno;
  return failed;
}

File File::Unopened(std::string path, Kind kind) {
  File file;
  file.path_ = std::move(path);
  file.kind_ = kind;
  file.errno_ = ELOOP;
  return file;
}

File File::Adopt(int fd, std::string path) {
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
      size_(other.size_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    kind_ = other.kind_;
    fd_ = std::exchange(other.fd_, -1);
    errno_ = other.errno_;
    folder_ = other.folder_;
    size_ = other.size_;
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
