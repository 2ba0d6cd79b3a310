#include "pkg/deadline/deadline.h"

namespace dosacor {

Deadline::Deadline(Clock::time_point when) : state_(std::make_shared<State>()) {
  state_->when = when;
}

Deadline Deadline::After(Clock::duration timeout) { return Deadline(Clock::now() + timeout); }

Deadline Deadline::None() { return Deadline(Clock::time_point::max()); }

bool Deadline::Done() const { return !Err().ok(); }

Status Deadline::Err() const {
  if (Clock::now() >= state_->when) return Status::Deadline(kDeadlineExceeded);
  if (state_->cancelled.load()) return Status::Stopped("context canceled");
  return Status();
}

void Deadline::Cancel() { state_->cancelled.store(true); }

}  // namespace dosacor
