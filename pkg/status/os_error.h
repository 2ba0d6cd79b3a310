#ifndef DOSACOR_PKG_STATUS_OS_ERROR_H_
#define DOSACOR_PKG_STATUS_OS_ERROR_H_

#include <string>
#include <string_view>

namespace dosacor {

// The system's reason for `errnum`, starting in lower case: "no such file or directory".
std::string SystemReason(int errnum);

// "<op> <path>: <reason>", the form in which file-system failures reach the user, e.g.
// "open .env: no such file or directory".
std::string OsErrorText(std::string_view op, std::string_view path, int errnum);

}  // namespace dosacor

#endif  // DOSACOR_PKG_STATUS_OS_ERROR_H_
