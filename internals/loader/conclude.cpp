#include "internals/loader/conclude.h"

#include "internals/loader/removal_limit.h"
#include "internals/report/report.h"

namespace dosacor::loader {

Result<Conclusion> Conclusion::Begin(SafeReload& reload, const RunOptions& options) {
  if (!options.compare) return Conclusion(reload, options, nullptr);
  Result<std::unique_ptr<Comparison>> comparison = Comparison::Start(reload);
  if (!comparison.ok()) return comparison.status();
  return Conclusion(reload, options, std::move(comparison.value()));
}

// Readies the work table and compares it with the live table beside the key build (the comparison
// of the formulas counts the rows too); reports the changes; the removal limit's error.
Status Conclusion::Compare(uint64_t rows, uint64_t* before) {
  Status ready = reload_->Ready(rows, before, [&] { return comparison_->Compare(); });
  if (!ready.ok()) return ready;
  const report::Changes changes = comparison_->Finish(options_->RemovalLimit());
  report::Current().ChangesFound(changes);
  return CheckRemovalLimit(changes, *options_);
}

Status Conclusion::Run(uint64_t rows) {
  if (rows == 0) {
    Status empty =
        report::Current().Finding("a importação não gerou nenhuma fórmula", options_->strict);
    if (!empty.ok()) return empty;
  }
  uint64_t before = 0;
  Status ready = comparison_ ? Compare(rows, &before) : reload_->Ready(rows, &before);
  if (!ready.ok()) return ready;
  if (options_->validate) {
    report::Current().TableReplaced(reload_->table(), before, rows, /*validation=*/true);
    return Status();
  }
  Status swapped = reload_->Swap();
  if (swapped.ok()) report::Current().TableReplaced(reload_->table(), before, rows);
  return swapped;
}

}  // namespace dosacor::loader
