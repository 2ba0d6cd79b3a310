#include <utility>

#include "internals/report/report.h"

namespace dosacor::report {

void Report::LineFaults(const std::string& path, int fd, std::vector<LineFault> faults) {
  std::lock_guard lock(mutex_);
  RecordFaults(Source(path), fd, std::move(faults));
}

void Report::RecordFaults(size_t source, int fd, std::vector<LineFault> faults) {
  if (!faults.empty()) Keep(source, fd);
  for (LineFault& fault : faults) faults_.push_back({source, std::move(fault)});
}

size_t Report::Source(const std::string& name) {
  auto [at, added] = source_index_.emplace(name, sources_.size());
  if (added) {
    sources_.push_back(name);
    kept_.emplace_back();
  }
  return at->second;
}

void Report::KeepWarnedFiles() {
  std::lock_guard lock(mutex_);
  keep_files_ = true;
}

// A link at the path's end is followed when the file is opened again: only the very file the
// server read is taken, whatever name leads to it.
// Asked for each warned line: the file is examined only the first time, and only when wanted.
void Report::Keep(size_t source, int fd) {
  if (!keep_files_ || kept_[source]) return;
  Keep(source, openfile::Identity::Of(fd, true));
}

void Report::Keep(size_t source, const std::optional<openfile::Identity>& file) {
  if (!keep_files_ || !file || kept_[source]) return;
  kept_[source] = file;
}

}  // namespace dosacor::report
