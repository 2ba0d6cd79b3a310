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
  if (!opened.ok()) return nullptr;
  // Connected at once, so that what the handle knows of the server is known from the start.
  Status connected = opened.value()->Ping();
  EXPECT_TRUE(connected.ok()) << connected.message();
  return std::move(opened.value());
}

RunOutput ScratchTest::RunTool(const std::vector<std::string>& args,
                               const WhileRunning& during) const {
  return RunDosacor(args, dir_.path(), {}, /*stderr_on_terminal=*/false, during);
}

}  // namespace dosacor::testing
