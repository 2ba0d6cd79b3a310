/*
 * Spools warnings to disk as packed binary records and reads them back in two orders. Add writes
 * each warning to one store in arrival order, and those with a line a second time to another
 * store, as runs sorted by line. ForEach walks the first store from start to end, while
 * ForEachByLine merges the runs of one source at a time. Both flush the pending buffer before
 * reading through a Cursor. A write failure is kept in failed_ and ends later calls.
 */
#include "internals/report/warning_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <queue>
#include <tuple>

#include "pkg/status/os_error.h"
#include "pkg/tempfile/temp_file.h"

namespace dosacor::report {
namespace {

// The pending text is written out once it reaches this size, so it may exceed it by part of one
// record.
constexpr size_t kWriteBuffer = 256 * 1024;
constexpr size_t kReadBuffer = 64 * 1024;
// source, forming, has line, line, lines, code, level length, message length
constexpr size_t kHeader = 4 + 1 + 1 + 8 + 8 + 4 + 4 + 4;
// Marks a source that has had no warning with a line yet. Real ranks count up from 0.
constexpr uint64_t kUnranked = std::numeric_limits<uint64_t>::max();

template <typename T>
void Put(std::string& out, T value) {
  // Raw bytes in the machine's own order, which is enough because only the same process reads them
  // back.
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T Take(const char*& p) {
  T value;
  // Records are packed without padding, so a field may lie at an unaligned address (the line
  // starts at byte 6). Copying avoids an unaligned read.
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return value;
}

// Reads the records of [offset, end) of `fd` one at a time, through a buffer of its own.
class Cursor {
 public:
  // The descriptor is borrowed, not owned. Reads go through pread at the cursor's own offset, so
  // several cursors can share one descriptor without moving the position that write appends at.
  Cursor(int fd, uint64_t offset, uint64_t end) : fd_(fd), next_(offset), end_(end) {}

  // The next record into `out`: true, or false at the end.
  Result<bool> Next(SpooledWarning* out) {
    if (!Have(kHeader)) return failed_.ok() ? Result<bool>(false) : Result<bool>(failed_);
    const char* p = buffer_.data() + at_;
    out->source = Take<uint32_t>(p);
    out->forming = Take<uint8_t>(p) != 0;
    const bool has_line = Take<uint8_t>(p) != 0;
    // The line's eight bytes are stored even when there is no line, so they are taken either way
    // to keep the later fields in place.
    const uint64_t line = Take<uint64_t>(p);
    out->line = has_line ? std::optional<uint64_t>(line) : std::nullopt;
    out->lines = Take<uint64_t>(p);
    out->warning.code = Take<uint32_t>(p);
    const uint32_t level = Take<uint32_t>(p);
    const uint32_t message = Take<uint32_t>(p);
    if (!Have(kHeader + level + message)) {
      return failed_.ok()
                 ? Status::Error("read " + tempfile::Folder() + ": the file ended within a record")
                 : failed_;
    }
    // The second Have may have moved or reallocated the buffer, which leaves the old p dangling.
    p = buffer_.data() + at_ + kHeader;
    out->warning.level.assign(p, level);
    out->warning.message.assign(p + level, message);
    at_ += kHeader + level + message;
    return true;
  }

 private:
  // Whether `size` bytes from the current record on are in the buffer, reading more if need be.
  bool Have(size_t size) {
    if (buffer_.size() - at_ >= size) return true;
    // Drops the records already handed out, so the buffer does not grow with the length of the
    // range.
    buffer_.erase(0, at_);
    at_ = 0;
    while (buffer_.size() < size && next_ < end_) {
      // Reads 64 KiB or the shortfall, whichever is larger, but never past end_: with 100 bytes of
      // a run left it asks for 100. What follows belongs to another run.
      const size_t want = static_cast<size_t>(
          std::min<uint64_t>(std::max(kReadBuffer, size - buffer_.size()), end_ - next_));
      const size_t had = buffer_.size();
      buffer_.resize(had + want);
      ssize_t n = ::pread(fd_, buffer_.data() + had, want, static_cast<off_t>(next_));
      if (n < 0 && errno == EINTR) n = 0;
      if (n <= 0) {
        buffer_.resize(had);
        if (n < 0) failed_ = Status::Error(OsErrorText("read", tempfile::Folder(), errno));
        return false;
      }
      buffer_.resize(had + static_cast<size_t>(n));
      next_ += static_cast<uint64_t>(n);
    }
    return buffer_.size() >= size;
  }

  int fd_;
  uint64_t next_, end_;
  std::string buffer_;
  size_t at_ = 0;
  Status failed_;
};

}  // namespace

WarningSpool::WarningSpool() = default;

WarningSpool::~WarningSpool() {
  // Buffered text is not flushed, as nobody could read it afterwards; closing is what lets the
  // system free the nameless files.
  for (Store* store : {&all_, &located_}) {
    if (store->fd >= 0) ::close(store->fd);
  }
}

// Opens the store's file on first use, so a spool that gets no warnings creates none. The field
// order must match Cursor::Next and the sizes summed in kHeader.
Status WarningSpool::Append(Store& store, const SpooledWarning& w) {
  if (store.fd < 0) {
    store.fd = tempfile::OpenNameless(tempfile::Folder());
    if (store.fd < 0) return Status::Error(OsErrorText("open", tempfile::Folder(), errno));
  }
  std::string& out = store.pending;
  Put<uint32_t>(out, w.source);
  Put<uint8_t>(out, w.forming ? 1 : 0);
  Put<uint8_t>(out, w.line ? 1 : 0);
  Put<uint64_t>(out, w.line.value_or(0));
  Put<uint64_t>(out, w.lines);
  Put<uint32_t>(out, w.warning.code);
  Put<uint32_t>(out, static_cast<uint32_t>(w.warning.level.size()));
  Put<uint32_t>(out, static_cast<uint32_t>(w.warning.message.size()));
  out += w.warning.level;
  out += w.warning.message;
  // Counts buffered bytes too, so it is the offset at which the next record will land, whether or
  // not it has been flushed.
  store.size += kHeader + w.warning.level.size() + w.warning.message.size();
  return out.size() < kWriteBuffer ? Status() : Flush(store);
}

Status WarningSpool::Flush(Store& store) const {
  size_t written = 0;
  while (written < store.pending.size()) {
    ssize_t n = ::write(store.fd, store.pending.data() + written, store.pending.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in as the reason.
      failed_ = Status::Error(OsErrorText("write", tempfile::Folder(), n < 0 ? errno : EIO));
      break;
    }
    written += static_cast<size_t>(n);
  }
  // Dropped after a failure as well. failed_ remains, so a later flush reports it even with
  // nothing pending.
  store.pending.clear();
  store.pending.shrink_to_fit();
  return failed_;
}

Status WarningSpool::Add(std::vector<SpooledWarning> batch) {
  if (!failed_.ok()) return failed_;
  for (const SpooledWarning& w : batch) {
    Status added = Append(all_, w);
    if (!added.ok()) return failed_ = added;
    if (!w.line) continue;
    // Indexed directly by source, so memory grows with the highest source number, not with how
    // many sources there are.
    if (w.source >= rank_.size()) rank_.resize(w.source + 1, kUnranked);
    // If source 2 is the first to bring a line and source 1 the next, rank_[2] is 0 and rank_[1]
    // is 1.
    if (rank_[w.source] == kUnranked) rank_[w.source] = ranked_++;
  }
  count_ += batch.size();
  // The located ones, by source and line, make runs that a merge reads in order at the end.
  std::erase_if(batch, [](const SpooledWarning& w) { return !w.line; });
  // The stable sort keeps warnings of one line in the order added. Reading the lines is valid only
  // because the ones without a line were erased just before.
  std::stable_sort(batch.begin(), batch.end(), [this](const auto& a, const auto& b) {
    return std::tie(rank_[a.source], *a.line) < std::tie(rank_[b.source], *b.line);
  });
  for (size_t i = 0; i < batch.size(); ++i) {
    // Ranks are unique per source, so after the sort a source's warnings are adjacent and each
    // change of source starts a run.
    if (i == 0 || batch[i].source != batch[i - 1].source) {
      runs_.push_back({batch[i].source, located_.size, 0});
    }
    const uint64_t before = located_.size;
    Status added = Append(located_, batch[i]);
    if (!added.ok()) return failed_ = added;
    runs_.back().bytes += located_.size - before;
  }
  return Status();
}

Status WarningSpool::ForEach(const std::function<Status(const SpooledWarning&)>& each) const {
  // No file yet means nothing was added, which is ok, or that opening it failed, which failed_
  // then tells.
  if (all_.fd < 0) return failed_;
  Status flushed = Flush(all_);
  if (!flushed.ok()) return flushed;
  Cursor cursor(all_.fd, 0, all_.size);
  SpooledWarning w;
  for (;;) {
    Result<bool> read = cursor.Next(&w);
    if (!read.ok()) return read.status();
    if (!read.value()) return Status();
    Status taken = each(w);
    if (!taken.ok()) return taken;
  }
}

Status WarningSpool::ForEachByLine(const std::function<Status(const SpooledWarning&)>& each) const {
  if (located_.fd < 0) return failed_;
  Status flushed = Flush(located_);
  if (!flushed.ok()) return flushed;
  // The runs of each source, the sources by rank.
  std::vector<size_t> order(runs_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stability matters: runs of one source stay in the order added, and the merge uses that
  // position to break ties.
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return rank_[runs_[a].source] < rank_[runs_[b].source];
  });
  for (size_t begin = 0; begin < order.size();) {
    size_t end = begin + 1;
    while (end < order.size() && runs_[order[end]].source == runs_[order[begin]].source) ++end;
    // A merge of the source's runs: the lowest line first, the earlier run first on a tie.
    std::vector<Cursor> cursors;
    // One waiting record per run, at the same index as its cursor. Memory for the merge therefore
    // grows with the runs of a single source, not with its warnings.
    std::vector<SpooledWarning> heads(end - begin);
    using Key = std::tuple<uint64_t, size_t>;
    std::priority_queue<Key, std::vector<Key>, std::greater<Key>> next;
    for (size_t k = begin; k < end; ++k) {
      const Run& run = runs_[order[k]];
      cursors.emplace_back(located_.fd, run.offset, run.offset + run.bytes);
    }
    for (size_t k = 0; k < cursors.size(); ++k) {
      Result<bool> read = cursors[k].Next(&heads[k]);
      if (!read.ok()) return read.status();
      if (read.value()) next.emplace(*heads[k].line, k);
    }
    while (!next.empty()) {
      const size_t k = std::get<1>(next.top());
      next.pop();
      Status taken = each(heads[k]);
      if (!taken.ok()) return taken;
      Result<bool> read = cursors[k].Next(&heads[k]);
      if (!read.ok()) return read.status();
      if (read.value()) next.emplace(*heads[k].line, k);
    }
    begin = end;
  }
  return Status();
}

}  // namespace dosacor::report
