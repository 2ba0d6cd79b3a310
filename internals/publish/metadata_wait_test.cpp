#include "internals/publish/metadata_wait.h"

#include <gtest/gtest.h>

#include "internals/report/report.h"

namespace dosacor::publish {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Time that passes only when told: by a pause, or by a try that waits for the lock.
class FakeClock : public WaitClock {
 public:
  explicit FakeClock(TimePoint start = TimePoint() + std::chrono::hours(1)) : now_(start) {}
  TimePoint Now() override { return now_; }
  void Sleep(Duration pause) override {
    pauses_.push_back(pause);
    now_ += pause;
  }
  void Pass(Duration time) { now_ += time; }
  const std::vector<Duration>& pauses() const { return pauses_; }

 private:
  TimePoint now_;
  std::vector<Duration> pauses_;
};

const Status kLockWaitTimeout = Status::Server(
    1205, "Error 1205 (HY000): Lock wait timeout exceeded; try restarting transaction");

// A statement that finds the lock held for its first `timeouts` tries, each of which waits its
// whole limit, and then runs at once.
class Statement {
 public:
  Statement(FakeClock& clock, int timeouts) : clock_(clock), timeouts_(timeouts) {}
  MetadataWait::Try Try() {
    return [this](seconds limit) {
      limits_.push_back(limit);
      if (static_cast<int>(limits_.size()) > timeouts_) return Status();
      clock_.Pass(limit);
      return kLockWaitTimeout;
    };
  }
  const std::vector<seconds>& limits() const { return limits_; }

 private:
  FakeClock& clock_;
  int timeouts_;
  std::vector<seconds> limits_;
};

std::vector<WaitClock::Duration> Pauses(std::initializer_list<milliseconds> pauses) {
  return std::vector<WaitClock::Duration>(pauses.begin(), pauses.end());
}

TEST(MetadataWaitTest, BacksOffWithinTheBudget) {
  struct Case {
    const char* what;
    seconds budget;
    bool unbounded;
    int timeouts;
    std::vector<seconds> limits;
    std::vector<WaitClock::Duration> pauses;
    bool ran_out;
  };
  const Case cases[] = {
      {"free at once", seconds(60), false, 0, {seconds(2)}, {}, false},
      {"free after two tries",
       seconds(60),
       false,
       2,
       {seconds(2), seconds(2), seconds(2)},
       Pauses({milliseconds(250), milliseconds(500)}),
       false},
      // 2 + 0.25 + 2 + 0.5 + 2 + 1 + 2 = 9.75 s spent, and the next pause of 2 s would pass 10.
      {"budget spent",
       seconds(10),
       false,
       100,
       {seconds(2), seconds(2), seconds(2), seconds(2)},
       Pauses({milliseconds(250), milliseconds(500), milliseconds(1000)}),
       true},
      // After 2.25 s, the last try waits only for the 0.75 s left, rounded up.
      {"last try shortened",
       seconds(3),
       false,
       100,
       {seconds(2), seconds(1)},
       Pauses({milliseconds(250)}),
       true},
      {"a budget of nothing still tries once", seconds(0), false, 100, {seconds(1)}, {}, true},
      {"pauses stop doubling at 4 s", seconds(1), true, 7, std::vector<seconds>(8, seconds(2)),
       Pauses({milliseconds(250), milliseconds(500), milliseconds(1000), milliseconds(2000),
               milliseconds(4000), milliseconds(4000), milliseconds(4000)}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClock clock;
    report::Report report;
    MetadataWait wait(report, "dosacor_x", c.budget, {}, clock);
    Statement statement(clock, c.timeouts);
    int noted = 0;
    Status done = wait.Retry(
        Deadline::None(), statement.Try(), [&] { ++noted; }, c.unbounded);
    EXPECT_EQ(c.limits, statement.limits());
    EXPECT_EQ(c.pauses, clock.pauses());
    EXPECT_EQ(c.ran_out, wait.ran_out());
    EXPECT_EQ(c.ran_out ? wait.BudgetError() : "", done.message());
    EXPECT_EQ(c.timeouts > 0 ? 1 : 0, noted);
  }
}

TEST(MetadataWaitTest, StatementsShareOneBudgetAndTheHoldersAreNotedOnce) {
  FakeClock clock;
  report::Report report;
  MetadataWait wait(report, "dosacor_x", seconds(10), {}, clock);
  int noted = 0;
  Statement rename(clock, 2);
  EXPECT_TRUE(wait.Retry(Deadline::None(), rename.Try(), [&] { ++noted; }).ok());
  // 4.75 s of the budget are gone: the pauses start over, the budget does not.
  Statement trigger(clock, 100);
  Status done = wait.Retry(Deadline::None(), trigger.Try(), [&] { ++noted; });
  EXPECT_EQ(wait.BudgetError(), done.message());
  EXPECT_EQ((std::vector<seconds>{seconds(2), seconds(2), seconds(1)}), trigger.limits());
  EXPECT_EQ(Pauses({milliseconds(250), milliseconds(500), milliseconds(250), milliseconds(500)}),
            clock.pauses());
  EXPECT_EQ(1, noted);
}

TEST(MetadataWaitTest, NeverPausesPastTheDeadline) {
  const Deadline ctx = Deadline::After(std::chrono::hours(1));
  FakeClock clock(ctx.when() - seconds(10));
  report::Report report;
  MetadataWait wait(report, "dosacor_x", seconds(60), {}, clock);
  // Like the handle, a try that starts after the deadline fails with it.
  std::vector<seconds> limits;
  auto locked = [&](seconds limit) {
    if (clock.Now() >= ctx.when()) return Status::Error(kDeadlineExceeded);
    limits.push_back(limit);
    clock.Pass(limit);
    return kLockWaitTimeout;
  };
  Status done = wait.Retry(
      ctx, locked, [] {}, /*unbounded=*/true);
  EXPECT_EQ(kDeadlineExceeded, done.message());
  EXPECT_EQ(std::vector<seconds>(4, seconds(2)), limits);
  // At 9.75 s only a quarter of a second is left of the 2 s pause.
  EXPECT_EQ(Pauses({milliseconds(250), milliseconds(500), milliseconds(1000), milliseconds(250)}),
            clock.pauses());
  EXPECT_FALSE(wait.ran_out());
}

TEST(MetadataWaitTest, ACancelledRunGivesTheTimeoutBack) {
  Deadline ctx = Deadline::None();
  FakeClock clock;
  report::Report report;
  MetadataWait wait(report, "dosacor_x", seconds(60), {}, clock);
  int tries = 0;
  auto locked = [&](seconds limit) {
    if (++tries == 2) ctx.Cancel();
    clock.Pass(limit);
    return kLockWaitTimeout;
  };
  Status done = wait.Retry(ctx, locked, [] {});
  EXPECT_EQ(1205u, done.server_error());
  EXPECT_EQ(2, tries);
  EXPECT_EQ(Pauses({milliseconds(250)}), clock.pauses());
  EXPECT_FALSE(wait.ran_out());
}

TEST(MetadataWaitTest, AnyOtherFailureEndsAtOnce) {
  FakeClock clock;
  report::Report report;
  MetadataWait wait(report, "dosacor_x", seconds(60), {}, clock);
  int noted = 0;
  auto refused = [](seconds) {
    return Status::Server(1142, "Error 1142 (42000): DROP command denied to user 'x'@'y'");
  };
  Status done = wait.Retry(Deadline::None(), refused, [&] { ++noted; });
  EXPECT_EQ("Error 1142 (42000): DROP command denied to user 'x'@'y'", done.message());
  EXPECT_TRUE(clock.pauses().empty());
  EXPECT_EQ(0, noted);
}

}  // namespace
}  // namespace dosacor::publish
