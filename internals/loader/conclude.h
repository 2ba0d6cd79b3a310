#ifndef DOSACOR_INTERNALS_LOADER_CONCLUDE_H_
#define DOSACOR_INTERNALS_LOADER_CONCLUDE_H_

#include <cstdint>

#include "internals/loader/formula_table.h"
#include "internals/loader/options.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The end of every reload: `rows` new rows are in the work table. A finding when there are none;
// the work table's keys, with the comparison with the live table beside them unless the options
// skip it, and its report lines; the removal limit's error; then the swap and the report line of
// the table (rows before and after). A validation stops before the swap, with its own table line,
// and leaves the work table to the reload, which drops it.
Status Conclude(SafeReload& reload, uint64_t rows, const RunOptions& options);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CONCLUDE_H_
