#ifndef DOSACOR_PKG_OPENFILE_OPENFILE_H_
#define DOSACOR_PKG_OPENFILE_OPENFILE_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pkg/status/status.h"

// An input file opened once, so that what is checked, scanned and sent to the server is one and
// the same file, whatever its name comes to name afterwards.
namespace dosacor::openfile {

// Which file a File opened, so that the same file can be opened again by its path once the
// descriptor is closed: whatever else is found under the path by then is refused.
struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool follow = false;  // whether a link at the end of the path is followed (the user named it)

  // The identity of the open regular file `fd`, to be reopened following links or not; nullopt
  // when `fd` cannot be examined or is no regular file.
  static std::optional<Identity> Of(int fd, bool follow);
};

enum class Kind {
  kRegular,  // open for reading
  kLink,     // a symbolic link, left unopened
  kOther,    // not a regular file (a folder, a FIFO, a device, a socket); never read
  kFailed,   // could not be opened
};

// Owns the open descriptor of one file, closed with the object. Reading never moves a shared
// offset, so several threads may read one File at once.
class File {
 public:
  // Opens `path` for reading, following a link: the user named it. A FIFO or a device is opened
  // without waiting for a writer and then refused (kOther).
  static File Open(const std::string& path);

  // Opens the entry `name` of the open folder `folder` for reading, never through a link:
  // a link met there is kLink, a FIFO or socket kOther, without waiting. `path` names the file
  // in every text.
  static File OpenAt(int folder, const std::string& name, std::string path);

  // Takes over `fd`, a file this process made (a nameless scratch file, say), under `path`, the
  // name that statements and texts use for it; closed with the object.
  static File Adopted(int fd, std::string path) { return Adopt(fd, std::move(path), false); }

  // A file left unopened, as a listing showed it: kLink or kOther.
  static File Unopened(std::string path, Kind kind);

  // Opens `path` again, as `identity` says (through a link at its end or not), and keeps it only
  // when it is that same regular file (device and inode). Anything else found there (another file,
  // a link, a FIFO, nothing) gives a kFailed File whose error is "o arquivo <path quoted> foi
  // trocado depois de lida a pasta"; a failure to open it otherwise, the system's error.
  static File OpenSame(std::string path, const Identity& identity);

  // No file: kFailed, with an empty path.
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  Kind kind() const { return kind_; }
  bool ok() const { return kind_ == Kind::kRegular; }
  const std::string& path() const { return path_; }
  // The descriptor; -1 unless ok().
  int fd() const { return fd_; }
  // The size when it was opened; 0 unless ok().
  uint64_t size() const { return size_; }
  // Why the file is not ok: "open <path>: <the system's reason>" for kFailed (and for a link,
  // "too many levels of symbolic links"), "open <path>: is a directory" or "open <path>: not a
  // regular file" for kOther. Empty when ok().
  Status error() const;

  // Which file this is; meaningful only when ok().
  const Identity& identity() const { return identity_; }

  // Closes the descriptor, keeping what is known of the file (kind, path, size, identity): a
  // delivery of many files holds no descriptor between the walk and each file's turn.
  void Close();

  // The same file open again for reading (OpenSame with its path and identity), owned by the
  // result; a file that is not ok() gives a copy of its failure, with the same error.
  File Reopen() const;

  // Reads up to `len` bytes at `offset`, retrying on interruption: the bytes read (0 at the end)
  // or -1 with errno set (EBADF unless ok()).
  ssize_t ReadAt(char* buf, size_t len, uint64_t offset) const;

 private:
  // Settles a freshly opened `fd`: a regular file is kept and made blocking again, anything else
  // is closed and refused.
  static File Adopt(int fd, std::string path, bool follow);

  std::string path_;
  Kind kind_ = Kind::kFailed;
  int fd_ = -1;
  int errno_ = 0;        // for kFailed and kLink
  bool folder_ = false;  // for kOther
  uint64_t size_ = 0;
  Identity identity_;      // for kRegular
  bool replaced_ = false;  // for a kFailed OpenSame that met another file
};

}  // namespace dosacor::openfile

#endif  // DOSACOR_PKG_OPENFILE_OPENFILE_H_
