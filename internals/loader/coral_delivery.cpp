#include "internals/loader/coral_delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

namespace dosacor::loader {
namespace {

constexpr size_t kBuffer = 64 * 1024;

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool ok() const { return fd_ >= 0; }
  // Fills `buf` as far as the file goes; -1 on an error.
  ssize_t Read(char* buf, size_t len) {
    size_t got = 0;
    while (got < len) {
      ssize_t n = ::read(fd_, buf + got, len - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
  }

 private:
  int fd_;
};

// FNV-1a over the whole file: equal digests make two files worth comparing byte for byte.
std::optional<uint64_t> Digest(const std::string& path) {
  File file(path);
  if (!file.ok()) return std::nullopt;
  std::string buf(kBuffer, '\0');
  uint64_t hash = 14695981039346656037ull;
  for (;;) {
    ssize_t n = file.Read(buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (n == 0) return hash;
    for (ssize_t i = 0; i < n; ++i)
      hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
  }
}

bool SameBytes(const std::string& a, const std::string& b) {
  File fa(a), fb(b);
  if (!fa.ok() || !fb.ok()) return false;
  std::string ba(kBuffer, '\0'), bb(kBuffer, '\0');
  for (;;) {
    ssize_t na = fa.Read(ba.data(), ba.size());
    ssize_t nb = fb.Read(bb.data(), bb.size());
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (ba.compare(0, static_cast<size_t>(na), bb, 0, static_cast<size_t>(nb)) != 0) return false;
  }
}

}  // namespace

bool IsRegularOrMissing(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return true;
  return S_ISREG(info.st_mode);
}

std::vector<std::pair<size_t, size_t>> IdenticalFiles(const std::vector<std::string>& paths) {
  std::map<off_t, std::vector<size_t>> by_size;
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat info {};
    if (::stat(paths[i].c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      by_size[info.st_size].push_back(i);
    }
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  for (const auto& [size, group] : by_size) {
    if (group.size() < 2) continue;
    std::map<uint64_t, std::vector<size_t>> by_digest;
    for (size_t i : group) {
      if (std::optional<uint64_t> digest = Digest(paths[i])) by_digest[*digest].push_back(i);
    }
    for (const auto& [digest, same] : by_digest) {
      for (size_t k = 0; k < same.size(); ++k) {
        for (size_t j = k + 1; j < same.size(); ++j) {
          if (SameBytes(paths[same[k]], paths[same[j]])) pairs.emplace_back(same[k], same[j]);
        }
      }
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace dosacor::loader
