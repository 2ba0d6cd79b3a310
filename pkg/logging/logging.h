#ifndef DOSACOR_PKG_LOGGING_LOGGING_H_
#define DOSACOR_PKG_LOGGING_LOGGING_H_

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/status/status.h"

namespace dosacor::logging {

// Writes "YYYY/MM/DD HH:MM:SS <message>" in local time to standard error, adding a line feed when
// the message lacks one. The message passes through unicode::EscapeControls (a final line feed
// apart): it may hold a supplier's values or a server's texts, and no byte of those may steer the
// operator's terminal.
void Log(std::string_view message);

// The run's abort. Thrown only by Abort and caught only by the program's entry point, so that
// the clean-up registered on the way runs while the stack unwinds, before the report.
class AbortError : public std::exception {
 public:
  AbortError(Status status, std::string stack)
      : status_(std::move(status)), stack_(std::move(stack)) {}
  const char* what() const noexcept override { return status_.message().c_str(); }
  const std::string& message() const { return status_.message(); }
  // The error that ended the run, of the kind and with the number it came with.
  const Status& status() const { return status_; }
  // The frames of the abort point, innermost first, one per line.
  const std::string& stack() const { return stack_; }

 private:
  Status status_;
  std::string stack_;
};

// Throws AbortError with `error`, which is not ok, and the stack of the caller.
[[noreturn]] void Abort(Status error);
// Throws AbortError with a plain error of text `message` and the stack of the caller.
[[noreturn]] void Abort(std::string message);

// Writes "panic: <message>" and the stack report to standard error, the message escaped as Log
// escapes it.
void ReportAbort(const AbortError& error);

// Called before every log line and abort report, for example to clear a progress display, with no
// other line written meanwhile; the hook must not log. Safe while other threads log: once it
// returns, the hook it replaced is no longer running anywhere.
void SetBeforeWrite(std::function<void()> hook);

}  // namespace dosacor::logging

#endif  // DOSACOR_PKG_LOGGING_LOGGING_H_
