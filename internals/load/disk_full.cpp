#include "internals/load/disk_full.h"

#include <mysqld_error.h>

#include <cerrno>

namespace dosacor::load {

bool IsDiskFull(const Status& error) {
  switch (error.server_error()) {
    case ER_RECORD_FILE_FULL:
    case ER_DISK_FULL:
    case ER_TEMP_FILE_WRITE_FAILURE:
      return true;
    default:
      // ENOSPC has no server error of its own: it comes with the number of the operation that
      // failed (3, 1030, …).
      return error.IsServer() && error.os_error() == ENOSPC;
  }
}

}  // namespace dosacor::load
