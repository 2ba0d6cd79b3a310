#ifndef DOSACOR_PKG_OUTPUTFILE_OUTPUT_FILE_H_
#define DOSACOR_PKG_OUTPUTFILE_OUTPUT_FILE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/atomicfile/atomic_file.h"
#include "pkg/status/status.h"

// Where a report the operator named goes: a file of its own, or a stream that already exists.
namespace dosacor::outputfile {

// A report being written to the name the operator gave:
// - "-" is standard output;
// - a name that leads, through links, to one of the process's own descriptors ("/dev/stdout",
//   "/dev/fd/2", "/proc/self/fd/1") is that descriptor, whatever it is open on;
// - a name that exists and is not a regular file nor a folder (a device, a FIFO, a terminal) is
//   opened and written into as it is, never replaced; a FIFO nobody reads is an error
//   ("open <path>: no such device or address") rather than a wait;
// - anything else gets a file of its own through an atomicfile::Replacement, whole or not at all.
// Errors are the system's, as atomicfile's are ("write <path>: <reason>").
class Output {
 public:
  static Result<std::unique_ptr<Output>> Open(const std::string& path);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Adds `text`; buffered, so an error may come from a later Write or from Commit.
  Status Write(std::string_view text);
  // Writes what is buffered and, for a file of its own, puts it in place.
  Status Commit();

  // True when the output is a file of its own that takes the name's place; false for a stream.
  bool replaces() const { return replacement_ != nullptr; }

 private:
  Output() = default;
  Status Flush();

  std::unique_ptr<atomicfile::Replacement> replacement_;
  std::string path_;
  int fd_ = -1;  // a stream's own duplicate
  std::string buffer_;
  Status failed_;
};

// Whether the report `path` would write over a file the run reads: refused when it names (through
// links too) the same file as one of `files`, or a name inside one of `folders` (or a folder
// itself). Names that do not exist yet are compared by the folder they would be in. Gives
//   <option> nomeia <path quoted>, que é um arquivo da entrega; escolha outro arquivo
// or, for a folder,
//   <option> nomeia <path quoted>, que fica na pasta da entrega <folder quoted>; escolha outro lugar
// "-" and names that are no regular file (see Output) never clash.
Status RefuseInput(const std::string& option, const std::string& path,
                   const std::vector<std::string>& files, const std::vector<std::string>& folders);

}  // namespace dosacor::outputfile

#endif  // DOSACOR_PKG_OUTPUTFILE_OUTPUT_FILE_H_
