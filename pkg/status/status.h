#ifndef DOSACOR_PKG_STATUS_STATUS_H_
#define DOSACOR_PKG_STATUS_STATUS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dosacor {

// The outcome of an operation that can fail. An ok Status carries nothing; an error carries its
// message exactly as the user will read it, its kind and, for the database's errors, the error
// number. Callers pass errors on unchanged, and decide on the kind and the number, never on the
// text.
class Status {
 public:
  enum class Kind {
    kOk,
    kError,     // internal: the tool's own or the system's failure, with no number
    kServer,    // the database server refused: server_error() is its error number
    kClient,    // the database client library failed on its side: client_error() is its number
    kInput,     // the delivery or the operator's set-up is refused: nothing changed
    kBusy,      // another run, session or lock holds what this run needs
    kLimit,     // a check before the swap refused the new catalogue
    kStopped,   // a signal asked the run to stop
    kDeadline,  // the run's time ran out
  };

  Status() = default;
  static Status Error(std::string message) { return Status(Kind::kError, 0, std::move(message)); }
  // `message` is the whole text, number included as the user reads it.
  // `os_error` is the system's error number of the server's failed file operation, 0 for none.
  static Status Server(unsigned number, std::string message, unsigned os_error = 0) {
    Status status(Kind::kServer, number, std::move(message));
    status.os_error_ = os_error;
    return status;
  }
  static Status Client(unsigned number, std::string message) {
    return Status(Kind::kClient, number, std::move(message));
  }
  static Status Input(std::string message) { return Status(Kind::kInput, 0, std::move(message)); }
  static Status Busy(std::string message) { return Status(Kind::kBusy, 0, std::move(message)); }
  static Status Limit(std::string message) { return Status(Kind::kLimit, 0, std::move(message)); }
  static Status Stopped(std::string message) {
    return Status(Kind::kStopped, 0, std::move(message));
  }
  static Status Deadline(std::string message) {
    return Status(Kind::kDeadline, 0, std::move(message));
  }
  // `cause`, which is not ok, told where it happened: the text `prefix` followed by the cause's,
  // of the cause's kind and number.
  static Status Wrap(std::string_view prefix, const Status& cause) {
    Status wrapped(cause.kind_, cause.number_, std::string(prefix) + cause.message_);
    wrapped.os_error_ = cause.os_error_;
    return wrapped;
  }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  bool IsServer() const { return kind_ == Kind::kServer; }
  bool IsClient() const { return kind_ == Kind::kClient; }
  bool IsInput() const { return kind_ == Kind::kInput; }
  bool IsBusy() const { return kind_ == Kind::kBusy; }
  bool IsLimit() const { return kind_ == Kind::kLimit; }
  bool IsStopped() const { return kind_ == Kind::kStopped; }
  bool IsDeadline() const { return kind_ == Kind::kDeadline; }
  // The server's error number; 0 unless IsServer().
  unsigned server_error() const { return IsServer() ? number_ : 0; }
  // The client library's error number; 0 unless IsClient().
  unsigned client_error() const { return IsClient() ? number_ : 0; }
  // The system's error number (errno) the server gave for a file it failed to use; 0 unless
  // IsServer() and the server named one.
  unsigned os_error() const { return os_error_; }
  // The error's text; empty for an ok Status.
  const std::string& message() const { return message_; }

 private:
  Status(Kind kind, unsigned number, std::string message)
      : kind_(kind), number_(number), message_(std::move(message)) {}
  Kind kind_ = Kind::kOk;
  unsigned number_ = 0;
  unsigned os_error_ = 0;
  std::string message_;
};

// A value or the error that prevented it, passed on as it came: kind, number and text.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}        // NOLINT: implicit by design
  Result(Status error) : status_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T value() && { return std::move(*value_); }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace dosacor

#endif  // DOSACOR_PKG_STATUS_STATUS_H_
