#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internals/publish/key_build.h"
#include "testing/database.h"

namespace dosacor::publish {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A watcher and a builder connection on a scratch database, with nothing that builds keys unless
// the test starts it.
class AwaitKeyBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DOSACOR_REQUIRE_SERVER();
    db_ = std::make_unique<testing::ScratchDatabase>();
    watcher_ = db::Handle::Open("mysql", db_->params()).value();
    builder_ = db::Handle::Open("mysql", db_->params()).value();
    ASSERT_TRUE(builder_->Ping().ok());
  }

  std::unique_ptr<testing::ScratchDatabase> db_;
  std::unique_ptr<db::Handle> watcher_, builder_;
};

TEST_F(AwaitKeyBuildTest, ReturnsOnceDoneIsSetOrTheDeadlinePasses) {
  const Deadline long_enough = Deadline::After(seconds(60));
  BuildOver already;
  already.Set();
  AwaitKeyBuild(long_enough, *watcher_, builder_->server_id(), already);

  // An idle builder never builds: only `done` or the deadline ends the wait.
  BuildOver later;
  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(300));
    later.Set();
  });
  AwaitKeyBuild(long_enough, *watcher_, builder_->server_id(), later);
  setter.join();
  EXPECT_FALSE(long_enough.Done());

  BuildOver never;
  const Deadline short_one = Deadline::After(milliseconds(300));
  AwaitKeyBuild(short_one, *watcher_, builder_->server_id(), never);
  EXPECT_TRUE(short_one.Done());
}

TEST_F(AwaitKeyBuildTest, ReturnsWhileTheKeysAreBeingBuiltNotWhileTheBuildWaitsForReaders) {
  db_->Exec(
      "CREATE TABLE t (a INT NOT NULL, b INT NOT NULL) ENGINE=InnoDB;"
      "INSERT INTO t SELECT seq, seq * 7919 % 1000003 FROM " +
      testing::Sequence(1000000));
  // A reader holds the build back until it lets the table go.
  std::unique_ptr<db::Handle> reader = db::Handle::Open("mysql", db_->params()).value();
  ASSERT_TRUE(reader->Exec(Deadline::None(), "START TRANSACTION").ok());
  ASSERT_TRUE(reader->Exec(Deadline::None(), "SELECT COUNT(*) FROM t").ok());
  std::atomic<bool> built{false};
  std::thread build([&] {
    EXPECT_TRUE(builder_->Exec(Deadline::None(), "ALTER TABLE t ADD KEY (b), ADD KEY (b, a)").ok());
    built.store(true);
  });

  BuildOver never;
  const Deadline waiting = Deadline::After(seconds(1));
  AwaitKeyBuild(waiting, *watcher_, builder_->server_id(), never);
  EXPECT_TRUE(waiting.Done());
  EXPECT_FALSE(built.load());

  ASSERT_TRUE(reader->Exec(Deadline::None(), "COMMIT").ok());
  const Deadline long_enough = Deadline::After(seconds(60));
  AwaitKeyBuild(long_enough, *watcher_, builder_->server_id(), never);
  EXPECT_FALSE(long_enough.Done());
  EXPECT_FALSE(built.load());
  build.join();
}

}  // namespace
}  // namespace dosacor::publish
