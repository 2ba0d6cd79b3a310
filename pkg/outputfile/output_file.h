#ifndef DOSACOR_PKG_OUTPUTFILE_OUTPUT_FILE_H_
#define DOSACOR_PKG_OUTPUTFILE_OUTPUT_FILE_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/atomicfile/atomic_file.h"
#include "pkg/status/status.h"

// Where a report the operator named goes: a file of its own, or a stream that already exists.
namespace dosacor::outputfile {

// How long one write into a stream may wait for its reader before the output is given up.
inline constexpr std::chrono::milliseconds kWriteLimit = std::chrono::seconds(30);

// A report being written to the name the operator gave. The name itself is looked at without
// following a link (see Unsafe for what is refused):
// - "-", "/dev/stdout", "/dev/stderr", "/dev/fd/N" and "/proc/self/fd/N" are the process's own
//   descriptor, whatever it is open on; so is a link of the run's own user whose target is written
//   as one of "/dev/stdout", "/dev/stderr", "/dev/fd/1", "/dev/fd/2", "/proc/self/fd/1" or
//   "/proc/self/fd/2" (one link, read once, never a chain);
// - a FIFO or a character device of the run's user or of root is opened without following a link,
//   must still be what the name showed, and is written into as it is, never replaced; a FIFO nobody
//   reads is an error ("open <path>: no such device or address") rather than a wait;
// - a name that does not exist, or a regular file, gets a file of its own through an
//   atomicfile::Replacement, whole or not at all.
// Every write into a stream waits at most `write_limit` for the reader; past it the output is
// given up: "write <path>: ninguém leu a saída em 30 s; ela foi abandonada". Other errors are the
// system's, as atomicfile's are ("write <path>: <reason>").
class Output {
 public:
  static Result<std::unique_ptr<Output>> Open(const std::string& path,
                                              std::chrono::milliseconds write_limit = kWriteLimit);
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
  int fd_ = -1;  // a stream's own duplicate, or the FIFO or device opened for it
  std::chrono::milliseconds write_limit_ = kWriteLimit;
  std::string buffer_;
  Status failed_;
};

// Why the report `path` must not be written, as the end of "<option> nomeia <path>, que é …";
// empty when it may. Refused: a link at the name (other than the run's user's own link to standard
// output or error, see Output), a FIFO or a character device of another user (one planted there),
// a block device and a socket.
std::string Unsafe(const std::string& path);

// Before the run reads anything: Unsafe(path) as the option's error,
//   <option> nomeia <path quoted>, que é <why>
Status RefuseUnsafe(const std::string& option, const std::string& path);

// Whether the two outputs `a` and `b` (option, path) would be written to the same place: the same
// file or FIFO (through any name), the same name not created yet, or the same descriptor of the
// process. Character devices (a terminal, /dev/null) may be shared. Gives
//   <option a> e <option b> nomeiam o mesmo arquivo <path b quoted>; dê a cada um o seu
Status RefuseSame(const std::pair<std::string, std::string>& a,
                  const std::pair<std::string, std::string>& b);

// Whether the report `path` would write over a file the run reads: refused when it names the same
// file as one of `files`, or a name inside one of `folders` (or a folder itself). Names that do not
// exist yet are compared by the folder they would be in. Gives
//   <option> nomeia <path quoted>, que é um arquivo da entrega; escolha outro arquivo
// or, for a folder,
//   <option> nomeia <path quoted>, que fica na pasta da entrega <folder quoted>; escolha outro
//   lugar
// "-" and names that are no regular file (see Output) never clash.
Status RefuseInput(const std::string& option, const std::string& path,
                   const std::vector<std::string>& files, const std::vector<std::string>& folders);

}  // namespace dosacor::outputfile

#endif  // DOSACOR_PKG_OUTPUTFILE_OUTPUT_FILE_H_
