#include "internals/undo/plan.h"

#include <chrono>
#include <thread>
#include <utility>

namespace dosacor::undo {

void DropAndRelease(const Deadline& ctx, db::Handle& db, const Plan& plan) {
  if (!plan.drop.empty()) {
    std::string drop = "DROP TABLE IF EXISTS ";
    for (size_t i = 0; i < plan.drop.size(); ++i) drop += (i ? ", " : "") + plan.drop[i];
    (void)db.Exec(ctx, drop);
  }
  for (const std::string& release : plan.release) (void)db.Exec(ctx, release);
}

void CarryOut(const Deadline& ctx, db::Handle& other, const Plan& plan) {
  DropAndRelease(ctx, other, plan);
  if (plan.lock_holder.empty()) return;
  (void)other.Exec(ctx, "KILL CONNECTION " + plan.lock_holder);
  while (!ctx.Done()) {
    Result<std::vector<db::Row>> rows = other.QueryRows(ctx, plan.lock_free);
    if (!rows.ok() || !rows.value().empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Record::Set(Plan plan) {
  std::lock_guard lock(mutex_);
  swapped_ = plan.swapped;
  active_ = std::move(plan);
  changed_.notify_all();
}

void Record::Done() {
  std::lock_guard lock(mutex_);
  active_.reset();
  changed_.notify_all();
}

std::optional<Plan> Record::Take(bool* swapped) {
  std::lock_guard lock(mutex_);
  *swapped = swapped_;
  return std::exchange(active_, std::nullopt);
}

void Record::AwaitTriggersBack(const Deadline& ctx) const {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, ctx.when(), [this] { return !active_ || !active_->moving_triggers; });
}

}  // namespace dosacor::undo
