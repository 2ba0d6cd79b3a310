
#include "internals/report/report.h"

namespace dosacor::report {

std::vector<Rejected> Report::Rejects() const {
  std::lock_guard lock(mutex_);
  std::vector<Rejected> rejects;
  (void)FeedRejects(
      [&](const Rejected& r) {
        rejects.push_back(r);
        return Status();
      },
      /*open_files=*/false);
  return rejects;
}

Status Report::WriteRejectsFile(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (!spool_failure_.ok()) return spool_failure_;
  return WriteRejectsFed(path, [this](const std::function<Status(const Rejected&)>& take) {
    return FeedRejects(take, /*open_files=*/true);
  });
}

Status Report::FeedRejects(const std::function<Status(const Rejected&)>& take,
                           bool open_files) const {
  // The lines the tool found faulty, by source in line order, go between the server's warnings of
  // the same file (after those of the same line). Each file has a bounded number of them, so they
  // are kept in memory while the warnings, which may be millions, are read back from disk.
  std::vector<std::vector<const Faulted*>> faults(sources_.size());
  for (const Faulted& f : faults_) faults[f.source].push_back(&f);
  std::vector<size_t> next(sources_.size(), 0);
  // The rows go by file: each file is opened again when its first row comes, and closed when the
  // next file's does. A file never kept, or no longer the one the server read, gives its error.
  std::optional<size_t> open_source;
  openfile::File open;
  auto fd_of = [&](size_t source) -> Result<int> {
    if (open_source != source) {
      open_source = source;
      open = kept_[source] ? openfile::File::OpenSame(sources_[source], *kept_[source])
                           : openfile::File();
      if (kept_[source] && !open.ok()) return open.error();
    }
    return open.fd();
  };
  auto take_from = [&](size_t source, Rejected row) -> Status {
    if (open_files) {
      Result<int> fd = fd_of(source);
      if (!fd.ok()) return fd.status();
      row.fd = fd.value();
    }
    return take(row);
  };
  auto fault_row = [&](const Faulted& f) {
    return Rejected{sources_[f.source], -1,           f.fault.line,
                    f.fault.lines,      f.fault.code, f.fault.message};
  };
  // Gives the faults of `source` before line `upto` (all of them without it).
  auto faults_of = [&](size_t source, std::optional<uint64_t> upto) {
    Status fed;
    std::vector<const Faulted*>& of = faults[source];
    while (fed.ok() && next[source] < of.size() &&
           (!upto || of[next[source]]->fault.line < *upto)) {
      const Faulted& f = *of[next[source]++];
      fed = take_from(f.source, fault_row(f));
    }
    return fed;
  };
  std::optional<size_t> current;
  Status fed = warnings_.ForEachByLine([&](const SpooledWarning& r) {
    if (current && *current != r.source) {
      Status rest = faults_of(*current, std::nullopt);
      if (!rest.ok()) return rest;
    }
    current = r.source;
    Status before = faults_of(r.source, *r.line);
    if (!before.ok()) return before;
    return take_from(r.source, {sources_[r.source], -1, *r.line, r.lines,
                                std::to_string(r.warning.code), r.warning.message});
  });
  if (fed.ok() && current) fed = faults_of(*current, std::nullopt);
  for (size_t source = 0; fed.ok() && source < faults.size(); ++source) {
    fed = faults_of(source, std::nullopt);
  }
  return fed;
}

}  // namespace dosacor::report
