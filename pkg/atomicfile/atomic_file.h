#ifndef DOSACOR_PKG_ATOMICFILE_ATOMIC_FILE_H_
#define DOSACOR_PKG_ATOMICFILE_ATOMIC_FILE_H_

#include <memory>
#include <string>
#include <string_view>

#include "pkg/status/status.h"

namespace dosacor::atomicfile {

// A file that takes the place of `path` whole or not at all, so that a reader never sees half of
// it. It is written under a temporary name of its own beside `path` ("<path>.tmp-XXXXXXXX"),
// created new, so that nothing planted there, nor at `path` itself, is ever written through; then
// synced and renamed over `path`, which ends up a regular file with the mode a new file of the
// user's gets (0666 less the umask). Errors are the system's: "open <temporary>: <reason>",
// "write <temporary>: <reason>", "rename <path>: <reason>". One that fails, or is dropped before
// Commit, leaves nothing behind.
class Replacement {
 public:
  static Result<std::unique_ptr<Replacement>> Begin(const std::string& path);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // Adds `text` to the file; buffered, so an error may come from a later Write or from Commit.
  Status Write(std::string_view text);
  // Writes what is buffered, syncs, and renames the file over `path`.
  Status Commit();

 private:
  Replacement(std::string path, std::string temporary, int fd);
  Status Flush();

  std::string path_, temporary_;
  int fd_;
  std::string buffer_;
  Status failed_;
  bool committed_ = false;
};

// Replaces `path` with `text` through a Replacement.
Status Replace(const std::string& path, std::string_view text);

}  // namespace dosacor::atomicfile

#endif  // DOSACOR_PKG_ATOMICFILE_ATOMIC_FILE_H_
