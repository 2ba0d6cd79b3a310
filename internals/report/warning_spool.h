#ifndef DOSACOR_INTERNALS_REPORT_WARNING_SPOOL_H_
#define DOSACOR_INTERNALS_REPORT_WARNING_SPOOL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/status/status.h"

namespace dosacor::report {

// One warning as a run records it: where it came from (an index the recorder gives its sources),
// whether a statement that reads no file raised it, and the file lines it names.
struct SpooledWarning {
  uint32_t source = 0;
  bool forming = false;
  std::optional<uint64_t> line;
  uint64_t lines = 1;
  db::Warning warning;
  bool operator==(const SpooledWarning&) const = default;
};

// The warnings of a run, which may be millions, kept on disk rather than in memory: in files
// without a name in $TMPDIR (or /tmp), readable by their owner only, gone with the object. Memory
// holds a few buffers and a few numbers per batch added. Not safe for concurrent use.
class WarningSpool {
 public:
  WarningSpool();
  ~WarningSpool();
  WarningSpool(const WarningSpool&) = delete;
  WarningSpool& operator=(const WarningSpool&) = delete;

  // Adds `batch` after the warnings added before. The first failure to write (the system's error,
  // "write <folder>: <reason>") is kept and given by every later call.
  Status Add(std::vector<SpooledWarning> batch);

  uint64_t size() const { return count_; }

  // Hands every warning to `each` in the order added; the first error stops it.
  Status ForEach(const std::function<Status(const SpooledWarning&)>& each) const;

  // Hands the warnings that name a line to `each`, by source in the order in which each source's
  // first such warning was added, then by line; the warnings of one line keep the order added.
  Status ForEachByLine(const std::function<Status(const SpooledWarning&)>& each) const;

 private:
  // A file of records, appended to through a buffer.
  struct Store {
    int fd = -1;
    uint64_t size = 0;  // bytes written or buffered
    std::string pending;
  };
  // Warnings of one source, sorted by line, at [offset, offset + bytes) of `located_`.
  struct Run {
    uint32_t source;
    uint64_t offset, bytes;
  };
  Status Append(Store& store, const SpooledWarning& warning);
  Status Flush(Store& store) const;

  mutable Store all_, located_;
  std::vector<Run> runs_;
  std::vector<uint64_t> rank_;  // by source: order of its first warning with a line
  uint64_t ranked_ = 0;
  uint64_t count_ = 0;
  mutable Status failed_;
};

}  // namespace dosacor::report

#endif  // DOSACOR_INTERNALS_REPORT_WARNING_SPOOL_H_
