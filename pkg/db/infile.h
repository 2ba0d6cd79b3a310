#ifndef DOSACOR_PKG_DB_INFILE_H_
#define DOSACOR_PKG_DB_INFILE_H_

#include <string>

#include "pkg/db/db.h"
#include "pkg/sha256/sha256.h"

struct st_mysql;

namespace dosacor::db {

// Which local file the running statement may send, and what went wrong serving it.
struct Handle::InfileState {
  // From now until Disarm, only a request for `file`'s path (compared byte for byte) is served,
  // and with `file`'s own descriptor, of which only `part` is sent; nullptr serves nothing.
  void Arm(const openfile::File* file, FilePart part = {});
  // Ends the statement's window and gives the first error met while serving, or empty.
  std::string Disarm();

  const openfile::File* registered = nullptr;
  FilePart part;
  std::string error;
  const ProgressFn* progress = nullptr;
  // Whether the server asked for the file since Arm, and the bytes sent, hashed as they went.
  bool requested = false;
  sha256::Hasher sent;
  // When set, streaming stops at the next chunk with the error "interrupted".
  const std::atomic<bool>* stop = nullptr;
};

// Makes `mysql` answer every local-file request through `state`, streaming the registered file in
// the library's chunks so that memory stays flat whatever the file's size. No name is ever opened:
// a request is served from the descriptor the file was registered with or refused.
void InstallInfileHandler(st_mysql* mysql, Handle::InfileState* state);

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_INFILE_H_
