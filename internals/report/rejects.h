#ifndef DOSACOR_INTERNALS_REPORT_REJECTS_H_
#define DOSACOR_INTERNALS_REPORT_REJECTS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pkg/status/status.h"

namespace dosacor::report {

// A record of a delivery file that the server warned about, with the warning, or one that the
// tool found lost or garbled a field.
struct Rejected {
  std::string path;    // the file, as the run named it
  int fd = -1;         // the file as it was loaded, open for reading; not owned
  uint64_t line = 1;   // the record's first line
  uint64_t lines = 1;  // how many lines the record takes
  std::string code;    // the server's number ("1366"), or the tool's word ("campos")
  std::string message;
};

// Writes the rejects file at `path`: a CSV, ';'-separated, in UTF-8 with LF line ends, whose
// header is "arquivo;linha;codigo;mensagem;conteudo" and which holds one row per element of
// `rejected`: the file's name, the line, the code (bare) and message, and the record's bytes as
// the file holds them, without the LF or CR LF that ends it, read from the open file loaded, so
// that whatever its name has come to name meanwhile, the bytes are those the server read. The texts
// are always CsvCell cells (a record that a spreadsheet would run as a formula gets a leading
// "'" inside its quotes); one that is not valid UTF-8 (a latin1 line, a
// latin1 file name) is converted from latin1. Rows go by file, in the order the files first appear
// in `rejected`, then by line; the warnings of one line keep their order. Each file is read once,
// up to its last line wanted; nothing is read when `rejected` is empty.
//
// The file goes to `path` as an outputfile::Output: a file of its own that replaces `path` whole,
// or standard output ("-"), a device or a FIFO written into as it is. With nothing to reject, or
// on an error, the list an earlier run left at `path` is removed instead, so that an old list never
// passes for a new one: a regular file that starts with the header. Anything else there, a
// delivery file named by mistake say, is left alone. Gives the system's error, or for a file that
// no longer has a line asked for "o arquivo <path quoted> não tem mais a linha <line>".
Status WriteRejects(const std::string& path, std::vector<Rejected> rejected);

// Hands rows to `take` already in the rejects file's order (by file, then line), stopping at the
// first error of `take`, which it gives back.
using RejectedFeed = std::function<Status(const std::function<Status(const Rejected&)>& take)>;

// WriteRejects for rows that are too many to hold: they come from `feed`, in order, and are written
// as they come.
Status WriteRejectsFed(const std::string& path, const RejectedFeed& feed);

}  // namespace dosacor::report

#endif  // DOSACOR_INTERNALS_REPORT_REJECTS_H_
