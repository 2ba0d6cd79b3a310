#include "internals/run/checks.h"

#include <array>

#include "internals/report/report.h"
#include "internals/run/removal_limit.h"

namespace dosacor::run {
namespace {

// A catalogue without a formula is a finding: logged, or in strict mode the run's stop.
Status EmptyGuard(const Candidate& candidate, const loader::RunOptions& options,
                  report::Report& report) {
  if (candidate.rows > 0) return Status();
  return report.Finding("a importação não gerou nenhuma fórmula", options.strict);
}

Status RemovalLimit(const Candidate& candidate, const loader::RunOptions& options,
                    report::Report&) {
  if (!candidate.changes) return Status();
  return loader::CheckRemovalLimit(*candidate.changes, options);
}

constexpr std::array kChecks = {
    Check{"carga vazia", Moment::kFilled, EmptyGuard},
    Check{"limite de remoção", Moment::kCompared, RemovalLimit},
};

}  // namespace

std::span<const Check> BeforeSwap() { return kChecks; }

Status RunChecks(Moment moment, const Candidate& candidate, const loader::RunOptions& options,
                 report::Report& report) {
  for (const Check& check : BeforeSwap()) {
    if (check.moment != moment) continue;
    Status passed = check.run(candidate, options, report);
    if (!passed.ok()) return passed;
  }
  return Status();
}

}  // namespace dosacor::run
