#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "internals/load/in_order.h"
#include "testing/database.h"
#include "testing/scratch_fixture.h"

namespace dosacor::load {
namespace {

constexpr size_t kFiles = 6;
constexpr size_t kNone = SIZE_MAX;

struct Case {
  const char* name;
  size_t failing_load;     // its statement fails
  bool load_failure_ends;  // settle passes that failure on; else it lets the run go on
  size_t failing_settle;   // settle refuses it although it loaded
  std::vector<int> kept;
  size_t settled;  // how many files settle saw, in order
  std::string error;
};

const char kMissing[] = "Error 1146 (42S02): Table '%s.missing' doesn't exist";

// "Files" are single-row inserts into t, each tagged with its number. File 0 is slow, so that with
// more than one connection the files after it are loaded, and waiting, before it settles.
class LoadInOrderTest : public testing::ScratchTest,
                        public ::testing::WithParamInterface<unsigned> {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (IsSkipped()) return;
    db_->Exec("CREATE TABLE t (file INT) ENGINE=InnoDB");
    run_ = Connect();
  }

  Status Run(const Case& c, std::vector<size_t>* settled) {
    std::atomic<size_t> loaded{0};
    std::mutex mu;
    return LoadInOrder(
        ctx_, *run_, GetParam(), kFiles,
        [&](size_t i, db::Handle& on) {
          if (i == 0) {
            Status slept = on.Exec(ctx_, "DO SLEEP(0.3)");
            if (!slept.ok()) return slept;
          }
          const std::string table = i == c.failing_load ? "missing" : "t";
          Status done =
              on.Exec(ctx_, "INSERT INTO " + table + " VALUES (" + std::to_string(i) + ")");
          ++loaded;
          return done;
        },
        [&](size_t i, const Status& status) {
          std::lock_guard<std::mutex> lock(mu);
          settled->push_back(i);
          if (i == 0 && GetParam() > 1) {
            // Loaded beside it, but nothing of theirs may show before file 0 is kept.
            EXPECT_GE(loaded.load(), 2u);
            EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM t WHERE file > 0").value_or(""));
          }
          if (!status.ok() && c.load_failure_ends) return status;
          if (i == c.failing_settle) return Status::Error("recusado");
          return Status();
        });
  }

  Deadline ctx_ = Deadline::None();
  std::unique_ptr<db::Handle> run_;
};

TEST_P(LoadInOrderTest, KeepsWhatLoadingInTurnWouldKeep) {
  const std::string missing = [&] {
    char text[200];
    std::snprintf(text, sizeof text, kMissing, db_->name().c_str());
    return std::string(text);
  }();
  const Case cases[] = {
      {"every file loads", kNone, true, kNone, {0, 1, 2, 3, 4, 5}, kFiles, ""},
      {"file 3 fails", 3, true, kNone, {0, 1, 2}, 4, missing},
      {"file 2 loads but is refused", kNone, true, 2, {0, 1, 2}, 3, "recusado"},
      {"file 0 is refused", kNone, true, 0, {0}, 1, "recusado"},
      {"file 3 fails and the run goes on", 3, false, kNone, {0, 1, 2, 4, 5}, kFiles, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Exec("TRUNCATE t");
    std::vector<size_t> settled;
    Status result = Run(c, &settled);
    EXPECT_EQ(c.error, result.message());
    std::vector<size_t> in_order;
    for (size_t i = 0; i < c.settled; ++i) in_order.push_back(i);
    EXPECT_EQ(in_order, settled);
    std::vector<int> kept;
    for (const testing::Row& row : db_->Rows("SELECT file FROM t ORDER BY file")) {
      kept.push_back(std::stoi(row.at(0).value()));
    }
    EXPECT_EQ(c.kept, kept);
    // The run's own connection is back to committing each statement by itself.
    ASSERT_TRUE(run_->Exec(ctx_, "INSERT INTO t VALUES (99)").ok());
    EXPECT_EQ("1", db_->Value("SELECT COUNT(*) FROM t WHERE file = 99").value_or(""));
  }
}

INSTANTIATE_TEST_SUITE_P(Connections, LoadInOrderTest, ::testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace dosacor::load
