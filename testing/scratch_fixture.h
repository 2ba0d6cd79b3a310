#ifndef DOSACOR_TESTING_SCRATCH_FIXTURE_H_
#define DOSACOR_TESTING_SCRATCH_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "testing/database.h"
#include "testing/subprocess.h"

namespace dosacor::testing {

// A test against a database of its own on the test server, with a working folder whose .env
// points the tool at that database. Skipped when no test server is configured: a fixture that
// adds to SetUp calls this one first and returns when IsSkipped(). A parameterized fixture derives
// from this and ::testing::WithParamInterface<T>.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A new connection of the code under test to the scratch database; fails the test when it
  // cannot be opened.
  std::unique_ptr<db::Handle> Connect() const;

  // Runs the tool with `args` in the working folder, like RunDosacor.
  RunOutput RunTool(const std::vector<std::string>& args,
                    const WhileRunning& during = nullptr) const;

  std::unique_ptr<ScratchDatabase> db_;  // null when the test was skipped
  TempDir dir_;
};

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_SCRATCH_FIXTURE_H_
