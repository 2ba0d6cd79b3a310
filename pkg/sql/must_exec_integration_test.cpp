#include <gtest/gtest.h>

#include "pkg/logging/logging.h"
#include "pkg/sql/must_exec.h"
#include "testing/database.h"

namespace dosacor::sql {
namespace {

TEST(MustExecTest, AbortsWithTheClientsStatus) {
  DOSACOR_REQUIRE_SERVER();
  testing::ScratchDatabase scratch;
  std::unique_ptr<db::Handle> db = db::Handle::Open("mysql", scratch.params()).value();
  MustExec(Deadline::None(), *db, "CREATE TABLE t (a INT)");
  try {
    MustExec(Deadline::None(), *db, "INSERT INTO nope VALUES (1)");
    FAIL() << "no abort";
  } catch (const logging::AbortError& abort) {
    EXPECT_TRUE(abort.status().IsServer());
    EXPECT_EQ(1146u, abort.status().server_error());
    EXPECT_EQ("Error 1146 (42S02): Table '" + scratch.name() + ".nope' doesn't exist",
              abort.message());
  }
}

}  // namespace
}  // namespace dosacor::sql
