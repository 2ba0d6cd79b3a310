#include "internals/publish/key_build.h"

#include <chrono>
#include <string>
#include <thread>

namespace dosacor::loader {

void AwaitKeyBuild(const Deadline& ctx, db::Handle& watcher, uint64_t builder,
                   const std::atomic<bool>& done) {
  // The stages of an ALTER TABLE after the one that waits for the table's readers.
  const std::string building =
      "SELECT STATE IN ('altering table', 'committing alter table to storage engine') FROM "
      "information_schema.PROCESSLIST WHERE ID = " +
      std::to_string(builder);
  while (!done.load() && !ctx.Done()) {
    Result<std::optional<std::string>> state = watcher.QueryValue(ctx, building);
    if (!state.ok() || state.value() == "1") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace dosacor::loader
