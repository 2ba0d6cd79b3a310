/*
 * Records a finding under the report's lock; a strict one returns an input error instead of being
 * logged.
 */
#include "internals/report/report.h"
#include "pkg/logging/logging.h"

namespace dosacor::report {

Status Report::Finding(const std::string& text, bool strict) {
  std::lock_guard lock(mutex_);
  findings_.push_back(text);
  if (strict) return Status::Input("modo estrito: " + text);
  logging::Log("atenção: " + text);
  return Status();
}

}  // namespace dosacor::report
