#include "pkg/deadline/deadline.h"

#include <gtest/gtest.h>

#include <thread>

namespace dosacor {
namespace {

TEST(DeadlineTest, PassesAfterItsTime) {
  Deadline d = Deadline::After(std::chrono::milliseconds(20));
  EXPECT_FALSE(d.Done());
  EXPECT_TRUE(d.Err().ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(d.Done());
  EXPECT_TRUE(d.Err().IsDeadline());
  EXPECT_EQ("context deadline exceeded", d.Err().message());
  // Passed first, it stays passed: the time ran out, nobody stopped the work.
  d.Cancel();
  EXPECT_TRUE(d.Err().IsDeadline());
}

TEST(DeadlineTest, CancelReachesEveryCopy) {
  Deadline d = Deadline::None();
  Deadline copy = d;
  copy.Cancel();
  EXPECT_TRUE(d.Err().IsStopped());
  EXPECT_EQ("context canceled", d.Err().message());
}

}  // namespace
}  // namespace dosacor
