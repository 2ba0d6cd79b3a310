#include "internals/report/rejects.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <unordered_map>

#include "pkg/atomicfile/atomic_file.h"
#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::report {
namespace {

constexpr size_t kBufferSize = 128 * 1024;
constexpr char kHeader[] = "arquivo;linha;codigo;mensagem;conteudo\n";

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : unicode::ToUtf8(text)) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string Row(const Rejected& rejected, std::string_view content) {
  return Quoted(rejected.path) + ";" + std::to_string(rejected.line) + ";" + rejected.code + ";" +
         Quoted(rejected.message) + ";" + Quoted(content) + "\n";
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Removes the list of an earlier run at `path`: a regular file that starts with the header.
// Whatever else is there, such as a delivery file named by mistake, is left as it is.
Status RemoveOldList(const std::string& path) {
  OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd() < 0) {
    if (errno == ENOENT || errno == ELOOP) return Status();
    return Status::Error(OsErrorText("open", path, errno));
  }
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) return Status();
  constexpr size_t kLength = sizeof kHeader - 1;
  char start[kLength];
  size_t got = 0;
  while (got < kLength) {
    ssize_t n = ::read(file.fd(), start + got, kLength - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (std::string_view(start, got) != kHeader) return Status();
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Status();
  return Status::Error(OsErrorText("remove", path, errno));
}

// `rejected` by file, in the order the files first appear, then by line.
std::vector<Rejected> Ordered(std::vector<Rejected> rejected) {
  std::unordered_map<std::string, size_t> file_order;
  std::vector<std::tuple<size_t, uint64_t, size_t>> keys;
  keys.reserve(rejected.size());
  for (size_t i = 0; i < rejected.size(); ++i) {
    size_t file = file_order.emplace(rejected[i].path, file_order.size()).first->second;
    keys.emplace_back(file, rejected[i].line, i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<Rejected> ordered;
  ordered.reserve(rejected.size());
  for (const auto& key : keys) ordered.push_back(std::move(rejected[std::get<2>(key)]));
  return ordered;
}

// Writes the rows of `rows[begin, end)`, which name one file and go by line, reading that file
// once from its start to the last line wanted. Reading at offsets leaves the descriptor's own
// offset alone.
class FileRows {
 public:
  FileRows(atomicfile::Replacement& out, const std::vector<Rejected>& rows, size_t begin,
           size_t end)
      : out_(out), rows_(rows), next_(begin), end_(end), path_(rows[begin].path) {}

  Status Write() {
    const int fd = rows_[next_].fd;
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (uint64_t offset = 0; next_ < end_;) {
      ssize_t n = ::pread(fd, buffer.get(), kBufferSize, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::Error(OsErrorText("read", path_, errno));
      if (n == 0) break;
      offset += static_cast<uint64_t>(n);
      Status taken = Take(buffer.get(), buffer.get() + n);
      if (!taken.ok()) return taken;
    }
    // The file's last line, without an LF.
    if (next_ < end_ && !record_.empty() && line_ == LastLine()) {
      Status emitted = Emit();
      if (!emitted.ok()) return emitted;
    }
    if (next_ < end_) {
      return Status::Error("o arquivo " + unicode::Quote(path_) + " não tem mais a linha " +
                           std::to_string(rows_[next_].line));
    }
    return Status();
  }

 private:
  uint64_t LastLine() const { return rows_[next_].line + rows_[next_].lines - 1; }

  Status Take(const char* p, const char* stop) {
    while (p < stop && next_ < end_) {
      const char* lf =
          static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
      const char* after = lf != nullptr ? lf + 1 : stop;
      if (line_ >= rows_[next_].line) record_.append(p, after);
      p = after;
      if (lf == nullptr) break;
      if (line_ == LastLine()) {
        Status emitted = Emit();
        if (!emitted.ok()) return emitted;
      }
      ++line_;
    }
    return Status();
  }

  // Writes a row for every warning about the record just read.
  Status Emit() {
    if (record_.ends_with('\n')) record_.pop_back();
    if (record_.ends_with('\r')) record_.pop_back();
    const uint64_t line = rows_[next_].line;
    for (; next_ < end_ && rows_[next_].line == line; ++next_) {
      Status written = out_.Write(Row(rows_[next_], record_));
      if (!written.ok()) return written;
    }
    record_.clear();
    return Status();
  }

  atomicfile::Replacement& out_;
  const std::vector<Rejected>& rows_;
  size_t next_, end_;
  const std::string& path_;
  uint64_t line_ = 1;  // the line being read
  std::string record_;
};

Status WriteAll(const std::string& path, const std::vector<Rejected>& rows) {
  Result<std::unique_ptr<atomicfile::Replacement>> out = atomicfile::Replacement::Begin(path);
  if (!out.ok()) return out.status();
  Status written = out.value()->Write(kHeader);
  for (size_t begin = 0; written.ok() && begin < rows.size();) {
    size_t end = begin + 1;
    while (end < rows.size() && rows[end].path == rows[begin].path) ++end;
    written = FileRows(*out.value(), rows, begin, end).Write();
    begin = end;
  }
  return written.ok() ? out.value()->Commit() : written;
}

}  // namespace

Status WriteRejects(const std::string& path, std::vector<Rejected> rejected) {
  if (rejected.empty()) return RemoveOldList(path);
  Status written = WriteAll(path, Ordered(std::move(rejected)));
  if (!written.ok()) (void)RemoveOldList(path);
  return written;
}

}  // namespace dosacor::report
