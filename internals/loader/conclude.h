#ifndef DOSACOR_INTERNALS_LOADER_CONCLUDE_H_
#define DOSACOR_INTERNALS_LOADER_CONCLUDE_H_

#include <cstdint>

#include "internals/loader/formula_table.h"
#include "internals/loader/options.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The end of every reload: `rows` new rows are in the work table. A finding when there are none,
// then the swap, then the report line of the table (rows before and after).
Status Conclude(SafeReload& reload, uint64_t rows, const RunOptions& options);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CONCLUDE_H_
