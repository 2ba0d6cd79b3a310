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

#include "internals/report/csv_cell.h"
#include "pkg/outputfile/output_file.h"
#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::report {
namespace {

constexpr size_t kBufferSize = 128 * 1024;
constexpr char kHeader[] = "arquivo;linha;codigo;mensagem;conteudo\n";

std::string Quoted(std::string_view text) { return CsvCell(unicode::ToUtf8(text)); }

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
  if (path == "-") return Status();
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

// Writes the rows handed to it, which go by file and then by line, reading each file once from
// its start to the last line wanted: the lines passed over are not kept. Reading at offsets leaves
// the descriptor's own offset alone.
class RowWriter {
 public:
  explicit RowWriter(outputfile::Output& out) : out_(out) {}

  Status Add(const Rejected& row) {
    if (!started_ || row.path != path_) {
      StartFile(row);
    } else if (have_last_ && row.line == last_line_) {
      return out_.Write(Row(row, last_record_));
    }
    if (row.line < line_) return Missing(row.line);
    while (line_ < row.line) {
      Result<bool> skipped = NextLine(nullptr);
      if (!skipped.ok()) return skipped.status();
      if (!skipped.value()) return Missing(row.line);
    }
    std::string record;
    for (uint64_t k = 0; k < row.lines; ++k) {
      const size_t before = record.size();
      Result<bool> read = NextLine(&record);
      if (!read.ok()) return read.status();
      // The file's last line may lack its LF; a line missing altogether may not.
      if (!read.value() && (record.size() == before || k + 1 < row.lines)) {
        return Missing(row.line);
      }
    }
    if (record.ends_with('\n')) record.pop_back();
    if (record.ends_with('\r')) record.pop_back();
    have_last_ = true;
    last_line_ = row.line;
    last_record_ = std::move(record);
    return out_.Write(Row(row, last_record_));
  }

 private:
  void StartFile(const Rejected& row) {
    started_ = true;
    path_ = row.path;
    fd_ = row.fd;
    offset_ = 0;
    buffer_.clear();
    at_ = 0;
    line_ = 1;
    eof_ = false;
    have_last_ = false;
  }

  Status Missing(uint64_t line) const {
    return Status::Error("o arquivo " + unicode::Quote(path_) + " não tem mais a linha " +
                         std::to_string(line));
  }

  // Takes line `line_` whole, appending it with its LF to `into` when given: true when it ended in
  // an LF, false when the file ended first (what there was of it appended).
  Result<bool> NextLine(std::string* into) {
    for (;;) {
      const char* begin = buffer_.data() + at_;
      const size_t left = buffer_.size() - at_;
      const char* lf = static_cast<const char*>(std::memchr(begin, '\n', left));
      if (lf != nullptr) {
        if (into) into->append(begin, lf + 1);
        at_ += static_cast<size_t>(lf + 1 - begin);
        ++line_;
        return true;
      }
      if (into) into->append(begin, left);
      buffer_.clear();
      at_ = 0;
      if (eof_) return false;
      Status read = Fill();
      if (!read.ok()) return read;
    }
  }

  Status Fill() {
    buffer_.resize(kBufferSize);
    ssize_t n;
    do {
      n = ::pread(fd_, buffer_.data(), kBufferSize, static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      buffer_.clear();
      return Status::Error(OsErrorText("read", path_, errno));
    }
    buffer_.resize(static_cast<size_t>(n));
    offset_ += static_cast<uint64_t>(n);
    eof_ = n == 0;
    return Status();
  }

  outputfile::Output& out_;
  bool started_ = false;
  std::string path_;
  int fd_ = -1;
  uint64_t offset_ = 0;
  std::string buffer_;
  size_t at_ = 0;
  uint64_t line_ = 1;  // the line that starts at the buffer's `at_`
  bool eof_ = false;
  bool have_last_ = false;
  uint64_t last_line_ = 0;
  std::string last_record_;
};

Status WriteFed(const std::string& path, const RejectedFeed& feed) {
  std::unique_ptr<outputfile::Output> out;
  std::unique_ptr<RowWriter> writer;
  Status fed = feed([&](const Rejected& row) -> Status {
    if (!writer) {
      Result<std::unique_ptr<outputfile::Output>> opened = outputfile::Output::Open(path);
      if (!opened.ok()) return opened.status();
      out = std::move(opened.value());
      Status header = out->Write(kHeader);
      if (!header.ok()) return header;
      writer = std::make_unique<RowWriter>(*out);
    }
    return writer->Add(row);
  });
  if (!fed.ok()) return fed;
  if (!writer) return RemoveOldList(path);
  return out->Commit();
}

}  // namespace

Status WriteRejectsFed(const std::string& path, const RejectedFeed& feed) {
  Status written = WriteFed(path, feed);
  if (!written.ok()) (void)RemoveOldList(path);
  return written;
}

Status WriteRejects(const std::string& path, std::vector<Rejected> rejected) {
  const std::vector<Rejected> ordered = Ordered(std::move(rejected));
  return WriteRejectsFed(path, [&ordered](const std::function<Status(const Rejected&)>& take) {
    for (const Rejected& row : ordered) {
      Status taken = take(row);
      if (!taken.ok()) return taken;
    }
    return Status();
  });
}

}  // namespace dosacor::report
