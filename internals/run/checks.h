#ifndef DOSACOR_INTERNALS_RUN_CHECKS_H_
#define DOSACOR_INTERNALS_RUN_CHECKS_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "internals/report/changes.h"
#include "internals/report/report.h"
#include "internals/run/options.h"
#include "pkg/status/status.h"

namespace dosacor::run {

// What the run knows of a new catalogue when the checks before the swap look at it.
struct Candidate {
  uint64_t rows = 0;  // formula rows the brand put in the work table
  // The comparison with the live table; null before it is made, or when the run makes none.
  const report::Changes* changes = nullptr;
};

// When a check runs: once the brand has filled the work table, or once the comparison with the
// live table is made (before the swap either way).
enum class Moment { kFilled, kCompared };

// One check before the swap: ok, or the error that stops the run with nothing swapped. A check
// that only warns (outside strict mode) reports and gives ok.
struct Check {
  std::string_view name;
  Moment moment;
  Status (*run)(const Candidate& candidate, const loader::RunOptions& options,
                report::Report& report);
};

// The checks before the swap, in their order. The findings of each file (its layout, the server's
// warnings, skipped lines) are checked as the brand loads it, so that a strict run stops at the
// first file that fails; these look at the catalogue as a whole.
std::span<const Check> BeforeSwap();

// Runs the checks of `moment` in their order; the first error.
Status RunChecks(Moment moment, const Candidate& candidate, const loader::RunOptions& options,
                 report::Report& report);

}  // namespace dosacor::run

#endif  // DOSACOR_INTERNALS_RUN_CHECKS_H_
