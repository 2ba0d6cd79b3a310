#ifndef DOSACOR_PKG_STATUS_STATUS_H_
#define DOSACOR_PKG_STATUS_STATUS_H_

#include <optional>
#include <string>
#include <utility>

namespace dosacor {

// The outcome of an operation that can fail. An ok Status carries nothing; an error carries its
// message exactly as the user will read it. Callers pass errors on unchanged.
class Status {
 public:
  Status() = default;
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !message_.has_value(); }
  // The error's text; empty for an ok Status.
  const std::string& message() const {
    static const std::string kEmpty;
    return message_ ? *message_ : kEmpty;
  }

 private:
  explicit Status(std::string message) : message_(std::move(message)) {}
  std::optional<std::string> message_;
};

// A value or the error that prevented it.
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
