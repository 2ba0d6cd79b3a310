/*
 * Shuts a connection's socket from a helper thread when its statement outlasts the deadline. Arm
 * and Disarm bracket the client call, Watch sleeps until there is something to do, and mutex_
 * guards the state they share.
 */
#include "pkg/db/cut_off.h"

#include <mysql.h>

#include <utility>

namespace dosacor::db {

Handle::CutOff::~CutOff() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void Handle::CutOff::Arm(Deadline::Clock::time_point when, MYSQL* mysql) {
  if (when == Deadline::Clock::time_point::max()) return;
  {
    std::lock_guard lock(mutex_);
    when_ = when;
    watched_ = mysql;
    if (!thread_.joinable()) thread_ = std::thread([this] { Watch(); });
  }
  changed_.notify_one();
}

bool Handle::CutOff::Disarm() {
  std::lock_guard lock(mutex_);
  watched_ = nullptr;
  return std::exchange(fired_, false);
}

void Handle::CutOff::Watch() {
  std::unique_lock lock(mutex_);
  while (!quitting_) {
    if (watched_ == nullptr) {
      changed_.wait(lock);
    } else if (Deadline::Clock::now() < when_) {
      changed_.wait_until(lock, when_);
    } else {
      fired_ = true;
      // Called with mutex_ held, so Disarm cannot return, nor the connection be closed, while this
      // runs.
      mariadb_cancel(watched_);
      watched_ = nullptr;
    }
  }
}

}  // namespace dosacor::db
