#include "internals/loader/conclude.h"

#include <optional>

#include "internals/loader/comparison.h"
#include "internals/loader/removal_limit.h"
#include "internals/report/report.h"

namespace dosacor::loader {
namespace {

// Readies the work table and compares it with the live table, the formulas (whose comparison
// counts the rows too) beside the key build; reports the changes; the removal limit's error.
Status Compare(SafeReload& reload, uint64_t rows, uint64_t* before, const RunOptions& options) {
  Comparison comparison(reload);
  Status ready = reload.Ready(rows, before, [&] { return comparison.CompareFormulas(); });
  if (!ready.ok()) return ready;
  const report::Changes changes = comparison.Finish(options.RemovalLimit());
  report::Current().ChangesFound(changes);
  return CheckRemovalLimit(changes, options);
}

}  // namespace

Status Conclude(SafeReload& reload, uint64_t rows, const RunOptions& options) {
  if (rows == 0) {
    Status empty =
        report::Current().Finding("a importação não gerou nenhuma fórmula", options.strict);
    if (!empty.ok()) return empty;
  }
  uint64_t before = 0;
  Status ready =
      options.compare ? Compare(reload, rows, &before, options) : reload.Ready(rows, &before);
  if (!ready.ok()) return ready;
  if (options.validate) {
    report::Current().TableReplaced(reload.table(), before, rows, /*validation=*/true);
    return Status();
  }
  Status swapped = reload.Swap();
  if (swapped.ok()) report::Current().TableReplaced(reload.table(), before, rows);
  return swapped;
}

}  // namespace dosacor::loader
