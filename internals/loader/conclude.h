#ifndef DOSACOR_INTERNALS_LOADER_CONCLUDE_H_
#define DOSACOR_INTERNALS_LOADER_CONCLUDE_H_

#include <cstdint>
#include <memory>

#include "internals/loader/comparison.h"
#include "internals/loader/formula_table.h"
#include "internals/loader/options.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The end of every reload, made once the work table is prepared and before it is filled, so that
// the comparison with the live table can begin beside the loads (unless the options skip it).
class Conclusion {
 public:
  // The error of the comparison's start (Comparison::Start).
  static Result<Conclusion> Begin(SafeReload& reload, const RunOptions& options);

  // `rows` new rows are in the work table. A finding when there are none; the work table's keys,
  // with the comparison with the live table beside them, and its report lines; the removal
  // limit's error; then the swap and the report line of the table (rows before and after). A
  // validation stops before the swap, with its own table line, and leaves the work table to the
  // reload, which drops it.
  Status Run(uint64_t rows);

 private:
  Conclusion(SafeReload& reload, const RunOptions& options, std::unique_ptr<Comparison> comparison)
      : reload_(&reload), options_(&options), comparison_(std::move(comparison)) {}
  Status Compare(uint64_t rows, uint64_t* before);

  SafeReload* reload_;
  const RunOptions* options_;
  std::unique_ptr<Comparison> comparison_;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CONCLUDE_H_
