#include "internals/load/in_order.h"

#include <condition_variable>
#include <mutex>

#include "internals/load/work_queue.h"

namespace dosacor::load {

Status LoadInOrder(const Deadline& ctx, db::Handle& db, unsigned connections, size_t files,
                   const std::function<Status(size_t i, db::Handle& on)>& load,
                   const std::function<Status(size_t i, const Status& loaded)>& settle) {
  if (connections <= 1 || files <= 1) {
    for (size_t i = 0; i < files; ++i) {
      Status settled = settle(i, load(i, db));
      if (!settled.ok()) return settled;
    }
    return Status();
  }

  std::mutex mu;
  std::condition_variable turn;
  size_t next_to_settle = 0;
  bool over = false;  // a file failed: nothing after it is kept
  Status result;
  auto take = [&](size_t i, db::Handle& on) {
    Status begun = on.Exec(ctx, "START TRANSACTION");
    Status loaded = begun.ok() ? load(i, on) : begun;
    std::unique_lock<std::mutex> lock(mu);
    turn.wait(lock, [&] { return over || next_to_settle == i; });
    bool goes_on = false;
    if (!over) {
      // Every file before this one is committed: its own commit keeps the files' order.
      if (loaded.ok()) loaded = on.Exec(ctx, "COMMIT");
      Status settled = settle(i, loaded);
      goes_on = settled.ok();
      if (goes_on) {
        ++next_to_settle;
      } else {
        result = settled;
        over = true;
      }
      turn.notify_all();
    }
    lock.unlock();
    // Ends the transaction of a file that is not kept; where even that fails, the connection is
    // gone or stopped, and the server rolls the transaction back with it.
    if (!loaded.ok() || !goes_on) (void)on.Exec(ctx, "ROLLBACK");
    return goes_on;
  };
  WorkQueue(db, connections, files, [&](size_t i, db::Handle& on) {
    try {
      return take(i, on);
    } catch (...) {
      // The files after this one would wait for its turn for ever.
      std::lock_guard<std::mutex> lock(mu);
      over = true;
      turn.notify_all();
      throw;
    }
  });
  return result;
}

}  // namespace dosacor::load
