#include "internals/run/checks.h"

#include <gtest/gtest.h>

namespace dosacor::run {
namespace {

report::Changes AllRemoved() {
  report::Changes changes;
  changes.table = "dosacor_sw";
  changes.removed = 4;
  changes.colours_removed = 2;
  changes.colours_before = 2;
  return changes;
}

// Each check runs at its moment only, and the first that fails is the run's error.
TEST(RunChecksTest, EachCheckAtItsMoment) {
  const report::Changes removed = AllRemoved();
  struct Case {
    const char* name;
    Moment moment;
    Candidate candidate;
    bool strict;
    std::string error;
  };
  const std::string limit =
      "a nova carga removeria 100,0 % das fórmulas (4 de 4) e 100,0 % das cores (2 de 2) de "
      "dosacor_sw, mais que o limite de 50 % (-estrito); nada foi trocado e as fórmulas anteriores "
      "foram mantidas";
  const Case cases[] = {
      {"empty, strict, once filled", Moment::kFilled, {0, nullptr}, true,
       "modo estrito: a importação não gerou nenhuma fórmula"},
      {"empty, not strict: a line only", Moment::kFilled, {0, nullptr}, false, ""},
      {"empty is not looked at once compared", Moment::kCompared, {0, &removed}, true, limit},
      {"the limit waits for the comparison", Moment::kFilled, {5, &removed}, true, ""},
      {"the limit once compared", Moment::kCompared, {5, &removed}, true, limit},
      {"no comparison made", Moment::kCompared, {5, nullptr}, true, ""},
  };
  for (const Case& c : cases) {
    loader::RunOptions options;
    options.strict = c.strict;
    report::Report report;
    EXPECT_EQ(c.error, RunChecks(c.moment, c.candidate, options, report).message()) << c.name;
  }
}

}  // namespace
}  // namespace dosacor::run
