#include "internals/loader/conclude.h"

#include "internals/report/report.h"

namespace dosacor::loader {
Status Conclude(SafeReload& reload, uint64_t rows, const RunOptions& options) {
  if (rows == 0) {
    Status empty =
        report::Current().Finding("a importação não gerou nenhuma fórmula", options.strict);
    if (!empty.ok()) return empty;
  }
  uint64_t before = 0;
  Status swapped = reload.Swap(rows, &before);
  if (swapped.ok()) report::Current().TableReplaced(reload.table(), before, rows);
  return swapped;
}

}  // namespace dosacor::loader
