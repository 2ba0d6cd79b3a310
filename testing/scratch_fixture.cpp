/*
 * Gives a test its own database, writes that database's settings into the working folder's .env
 * and runs the tool from there.
 */
#include "testing/scratch_fixture.h"

namespace dosacor::testing {

void ScratchTest::SetUp() {
  // Comes first, so that a skipped test creates no database and db_ stays null.
  DOSACOR_REQUIRE_SERVER();
  db_ = std::make_unique<ScratchDatabase>();
  dir_.Write(".env", db_->EnvFile());
}

std::unique_ptr<db::Handle> ScratchTest::Connect() const {
  Result<std::unique_ptr<db::Handle>> opened = db::Handle::Open("mysql", db_->params());
  EXPECT_TRUE(opened.ok()) << opened.status().message();
  return opened.ok() ? std::move(opened.value()) : nullptr;
}

RunOutput ScratchTest::RunTool(const std::vector<std::string>& args,
                               const WhileRunning& during) const {
  return RunDosacor(args, dir_.path(), {}, /*stderr_on_terminal=*/false, during);
}

}  // namespace dosacor::testing
