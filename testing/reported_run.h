#ifndef DOSACOR_TESTING_REPORTED_RUN_H_
#define DOSACOR_TESTING_REPORTED_RUN_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/scratch_fixture.h"

namespace dosacor::testing {

// Runs of the tool on a scratch database that write their JSON report to r.json and their
// rejects to r.csv in the working folder.
class ReportedRunTest : public ScratchTest {
 protected:
  // Imports `input` (a folder for Coral, a file for the other brands) for `machine`, with the
  // options `more` after the report's.
  RunOutput Run(const std::string& machine, const std::string& input,
                std::vector<std::string> more = {}) const;

  // The JSON report of the last run.
  nlohmann::json Json() const;
};

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_REPORTED_RUN_H_
