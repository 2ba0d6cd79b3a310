/*
 * Keeps scratch data in a file without a directory entry, so closing it is all the cleanup needed.
 * Create picks the folder, opens a descriptor and hands it to a stdio stream that the object owns;
 * the writes come first, then Rewind, then the reads. The methods clear errno before they use the
 * stream, so that Failure does not report a stale reason.
 */
#include "pkg/tempfile/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "pkg/status/os_error.h"

namespace dosacor::tempfile {

std::string Folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

int OpenNameless(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that can mean O_TMPFILE is not supported lead to the named file; others, such as
  // ENOENT, return at once with errno intact.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  std::string name = folder + "/dosacor-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

Result<std::unique_ptr<TempFile>> TempFile::Create() {
  const std::string folder = Folder();
  const int fd = OpenNameless(folder);
  if (fd < 0) return Status::Error(OsErrorText("open", folder, errno));
  std::FILE* file = ::fdopen(fd, "w+");
  if (file == nullptr) {
    // close may overwrite errno, so the reason is saved first.
    const int error = errno;
    ::close(fd);
    return Status::Error(OsErrorText("open", folder, error));
  }
  return std::unique_ptr<TempFile>(new TempFile(folder, file));
}

TempFile::TempFile(std::string folder, std::FILE* file) : folder_(std::move(folder)), file_(file) {}

TempFile::~TempFile() { std::fclose(file_); }

Status TempFile::Failure(std::string_view op) const {
  // With errno still 0 the reason would read as success, so EIO stands in.
  return Status::Error(OsErrorText(op, folder_, errno != 0 ? errno : EIO));
}

Status TempFile::Write(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return Failure("write");
  return Status();
}

Status TempFile::Rewind() {
  errno = 0;
  // Buffered bytes may reach the file only here, so this failure is reported as a write.
  if (std::fflush(file_) != 0) return Failure("write");
  if (std::fseek(file_, 0, SEEK_SET) != 0) return Failure("read");
  return Status();
}

Result<bool> TempFile::Read(char* out, size_t size) {
  errno = 0;
  const size_t got = std::fread(out, 1, size, file_);
  // For a size of 4, getting 4 bytes gives true, 0 gives false and 2 gives the Cut error.
  if (got == size) return true;
  if (std::ferror(file_)) return Failure("read");
  if (got == 0) return false;
  return Cut();
}

Status TempFile::ReadAll(char* out, size_t size) {
  Result<bool> read = Read(out, size);
  if (!read.ok()) return read.status();
  // Even an end before the first byte is an error here, unlike in Read.
  return read.value() || size == 0 ? Status() : Cut();
}

Result<size_t> TempFile::ReadSome(char* out, size_t size) {
  errno = 0;
  const size_t got = std::fread(out, 1, size, file_);
  if (got < size && std::ferror(file_)) return Failure("read");
  return got;
}

Status TempFile::Cut() const {
  return Status::Error("read " + folder_ + ": the file ended within a record");
}

}  // namespace dosacor::tempfile
