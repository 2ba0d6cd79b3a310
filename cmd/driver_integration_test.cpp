#include <gtest/gtest.h>

#include <regex>

#include "testing/database.h"
#include "testing/subprocess.h"

namespace dosacor::driver {
namespace {

using testing::RunDosacor;

class DriverDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DOSACOR_REQUIRE_SERVER();
    scratch_ = std::make_unique<testing::ScratchDatabase>();
    dir_.Write(".env", scratch_->EnvFile());
    dir_.Write("coral/.keep", "");
  }
  std::unique_ptr<testing::ScratchDatabase> scratch_;
  testing::TempDir dir_;
};

TEST_F(DriverDatabaseTest, EndsWithTheCompletionLineShowingTheNameAsTyped) {
  testing::RunOutput run = RunDosacor({"-maquina", "CORAL", "-pasta", "coral"}, dir_.path());
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_TRUE(std::regex_match(
      run.err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Importação da máquina CORAL concluída\n)")))
      << run.err;
  EXPECT_EQ("", run.out);
}

TEST_F(DriverDatabaseTest, EnvironmentWinsOverTheFileUnlessEmpty) {
  // The file's password is right; a non-empty one in the environment is used instead and fails.
  testing::RunOutput run = RunDosacor({"-maquina", "coral", "-pasta", "coral"}, dir_.path(),
                                      {{"DB_PASS", "wrong"}});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(0u, run.err.rfind("panic: Error 1045 (28000): Access denied for user 'dosacor'@", 0))
      << run.err;

  run = RunDosacor({"-maquina", "coral", "-pasta", "coral"}, dir_.path(), {{"DB_PASS", ""}});
  EXPECT_EQ(0, run.status) << run.err;
}

TEST_F(DriverDatabaseTest, AbortsWhenTheServerCannotBeReached) {
  dir_.Write(".env", scratch_->EnvFile() + "DB_NAME=dosacor_no_such_db\n");
  testing::RunOutput run = RunDosacor({"-maquina", "coral", "-pasta", "coral"}, dir_.path());
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(0u, run.err.rfind("panic: Error 1049 (42000): Unknown database 'dosacor_no_such_db'\n", 0))
      << run.err;
}

}  // namespace
}  // namespace dosacor::driver
