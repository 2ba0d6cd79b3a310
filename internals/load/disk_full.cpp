#include "internals/load/disk_full.h"

#include <mysqld_error.h>

#include <array>
#include <string_view>

namespace dosacor::load {

bool IsDiskFull(const Status& error) {
  switch (error.server_error()) {
    case ER_RECORD_FILE_FULL:
    case ER_DISK_FULL:
    case ER_TEMP_FILE_WRITE_FAILURE:
      return true;
    default:
      break;
  }
  // ENOSPC has no server error of its own: the number is that of the operation that failed (3,
  // 1030, …), and only the server's text names errno 28, worded differently from one place to
  // another.
  if (!error.IsServer()) return false;
  constexpr std::array<std::string_view, 3> kNoSpace = {"Errcode: 28", "error 28 ",
                                                        "No space left on device"};
  for (std::string_view words : kNoSpace) {
    if (error.message().find(words) != std::string::npos) return true;
  }
  return false;
}

}  // namespace dosacor::load
