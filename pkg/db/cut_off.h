#ifndef DOSACOR_PKG_DB_CUT_OFF_H_
#define DOSACOR_PKG_DB_CUT_OFF_H_

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"

struct st_mysql;

namespace dosacor::db {

// Cuts off the statement running on a connection when its deadline passes. The cut-off is a
// shutdown of the connection's socket, which the blocked client call then reports as lost. One
// thread serves every statement of the handle, told of each one's deadline in turn: a run of many
// statements does not start a thread for each. The thread starts with the first statement that
// has a deadline and ends with the object.
class Handle::CutOff {
 public:
  CutOff() = default;
  ~CutOff();
  CutOff(const CutOff&) = delete;
  CutOff& operator=(const CutOff&) = delete;

  // Until Disarm, cuts `mysql` off once `when` passes; a statement without a deadline is not
  // watched.
  void Arm(Deadline::Clock::time_point when, st_mysql* mysql);

  // Ends the statement's watch and returns whether the deadline cut it off. Once it returns, the
  // connection is not touched again, so it may be closed.
  bool Disarm();

 private:
  void Watch();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool quitting_ = false;
  // The connection whose statement is watched; nullptr between statements.
  st_mysql* watched_ = nullptr;
  Deadline::Clock::time_point when_;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_CUT_OFF_H_
