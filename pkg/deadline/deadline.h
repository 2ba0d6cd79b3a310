#ifndef DOSACOR_PKG_DEADLINE_DEADLINE_H_
#define DOSACOR_PKG_DEADLINE_DEADLINE_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "pkg/status/status.h"

namespace dosacor {

// A point in time after which work must stop, which can also be cancelled early. Copies share
// one state, so cancelling any copy cancels them all. Safe to read from several threads.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // A deadline that passes `timeout` from now.
  static Deadline After(Clock::duration timeout);
  // A deadline that never passes (it can still be cancelled).
  static Deadline None();

  Clock::time_point when() const { return state_->when; }
  bool Done() const;
  // Once the time has passed, Status::Deadline("context deadline exceeded"); once cancelled
  // before that, Status::Stopped("context canceled"); ok while neither.
  Status Err() const;
  void Cancel();

 private:
  struct State {
    Clock::time_point when;
    std::atomic<bool> cancelled{false};
  };
  explicit Deadline(Clock::time_point when);
  std::shared_ptr<State> state_;
};

inline constexpr char kDeadlineExceeded[] = "context deadline exceeded";

}  // namespace dosacor

#endif  // DOSACOR_PKG_DEADLINE_DEADLINE_H_
