#include "internals/publish/key_build.h"

#include <algorithm>
#include <string>

namespace dosacor::publish {
namespace {

// A build under way is seen within a few milliseconds of its start, and a server kept waiting for
// the table's readers is asked a few times a second, not hundreds.
constexpr auto kFirstPause = std::chrono::milliseconds(5);
constexpr auto kLongestPause = std::chrono::milliseconds(160);

}  // namespace

void BuildOver::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  set_cv_.notify_all();
}

bool BuildOver::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool BuildOver::WaitUntil(std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mutex_);
  return set_cv_.wait_until(lock, until, [this] { return set_; });
}

void AwaitKeyBuild(const Deadline& ctx, db::Handle& watcher, uint64_t builder,
                   const BuildOver& done) {
  // The stages of an ALTER TABLE after the one that waits for the table's readers.
  const std::string building =
      "SELECT STATE IN ('altering table', 'committing alter table to storage engine') FROM "
      "information_schema.PROCESSLIST WHERE ID = " +
      std::to_string(builder);
  std::chrono::milliseconds pause = kFirstPause;
  while (!done.IsSet() && !ctx.Done()) {
    Result<std::optional<std::string>> state = watcher.QueryValue(ctx, building);
    if (!state.ok() || state.value() == "1") return;
    if (done.WaitUntil(std::min(std::chrono::steady_clock::now() + pause, ctx.when()))) return;
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace dosacor::publish
