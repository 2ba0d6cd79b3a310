#ifndef DOSACOR_INTERNALS_PUBLISH_ROW_COUNTS_H_
#define DOSACOR_INTERNALS_PUBLISH_ROW_COUNTS_H_

#include <cstdint>

namespace dosacor::publish {

// The rows of a brand table and of its work table.
struct RowCounts {
  uint64_t table = 0, work = 0;
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_ROW_COUNTS_H_
