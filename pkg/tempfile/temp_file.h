#ifndef DOSACOR_PKG_TEMPFILE_TEMP_FILE_H_
#define DOSACOR_PKG_TEMPFILE_TEMP_FILE_H_

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/status/status.h"

namespace dosacor::tempfile {

// The folder scratch files go in: $TMPDIR, or /tmp.
std::string Folder();

// A file in `folder` that no name leads to, open for reading and writing, for a caller that keeps
// its own offsets; the caller closes it. O_TMPFILE makes it so from the start; a file system
// without it gets a fresh name that is removed at once, created with O_EXCL so that nothing
// planted under that name is ever written through. -1 with errno set on failure.
int OpenNameless(const std::string& folder);

// Scratch space on disk for data too large to keep in memory: a file without a name in $TMPDIR
// (or /tmp), readable by its owner only, that nobody else can open and that goes away with the
// object or with the process. Written first, then read back from its start. Errors are the
// system's: "open <folder>: <reason>", "write <folder>: <reason>", "read <folder>: <reason>".
class TempFile {
 public:
  static Result<std::unique_ptr<TempFile>> Create();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Adds `bytes` at the end; buffered, so an error may come from a later Write or from Rewind.
  Status Write(std::string_view bytes);
  // Makes everything written readable from the start.
  Status Rewind();
  // Reads the next `size` bytes into `out`: true when they were there, false when the file had
  // ended before the first of them; an error when it ended within them.
  Result<bool> Read(char* out, size_t size);
  // Reads the next `size` bytes into `out`, which must be there.
  Status ReadAll(char* out, size_t size);
  // Reads up to `size` bytes into `out`: how many it read, 0 at the end.
  Result<size_t> ReadSome(char* out, size_t size);

 private:
  TempFile(std::string folder, std::FILE* file);
  Status Failure(std::string_view op) const;
  Status Cut() const;

  std::string folder_;
  std::FILE* file_;
};

}  // namespace dosacor::tempfile

#endif  // DOSACOR_PKG_TEMPFILE_TEMP_FILE_H_
