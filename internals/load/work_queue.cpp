#include "internals/load/work_queue.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dosacor::load {
void WorkQueue(db::Handle& db, unsigned connections, size_t count,
               const std::function<bool(size_t i, db::Handle& on)>& job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex thrown_mu;
  std::exception_ptr thrown;  // the first, rethrown on the caller's thread
  auto work = [&](db::Handle& on) {
    try {
      for (size_t i; !failed.load() && (i = next.fetch_add(1)) < count;) {
        if (!job(i, on)) failed.store(true);
      }
    } catch (...) {
      failed.store(true);
      std::lock_guard<std::mutex> lock(thrown_mu);
      if (!thrown) thrown = std::current_exception();
    }
  };
  const size_t side = std::min<size_t>(std::max(1u, connections), count);
  std::vector<std::unique_ptr<db::Handle>> workers;
  std::vector<std::thread> threads;
  for (size_t c = 1; c < side; ++c) {
    workers.push_back(db.Worker());
    threads.emplace_back(work, std::ref(*workers.back()));
  }
  work(db);
  for (std::thread& t : threads) t.join();
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace dosacor::load
