/*
 * Turns an errno value into the text shown to the user, lowering only the first letter.
 */
#include "pkg/status/os_error.h"

#include <cctype>
#include <cstring>

namespace dosacor {

std::string SystemReason(int errnum) {
  char buf[256];
  // The returned pointer is used because GNU strerror_r may leave buf untouched.
  std::string reason = ::strerror_r(errnum, buf, sizeof buf);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

std::string OsErrorText(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += SystemReason(errnum);
  return text;
}

}  // namespace dosacor
