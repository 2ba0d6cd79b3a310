#include "pkg/deadline/deadline.h"

#include <gtest/gtest.h>

#include <thread>

namespace dosacor {
namespace {

TEST(DeadlineTest, PassesAfterItsTime) {
  Deadline d = Deadline::After(std::chrono::milliseconds(20));
  EXPECT_FALSE(d.Done());
  EXPECT_EQ("", d.Err());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(d.Done());
  EXPECT_EQ("context deadline exceeded", d.Err());
}

TEST(DeadlineTest, CancelReachesEveryCopy) {
  Deadline d = Deadline::None();
  Deadline copy = d;
  copy.Cancel();
  EXPECT_EQ("context canceled", d.Err());
}

}  // namespace
}  // namespace dosacor
