#include "internals/brands/coral/coral_delivery.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "pkg/plural/plural.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

constexpr size_t kBuffer = 64 * 1024;
constexpr size_t kGroupsListed = 10;
constexpr size_t kNamesListed = 10;

// Fills `buf` from `offset` as far as the file goes; -1 on an error.
ssize_t ReadFull(const openfile::File& file, uint64_t offset, char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = file.ReadAt(buf + got, len - got, offset + got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// FNV-1a over the whole file: equal digests make two files worth comparing byte for byte. Each file
// is opened again for the reading and closed after it; one replaced since the walk has no digest
// (its load refuses it).
std::optional<uint64_t> Digest(const openfile::File& walked, std::string& buf) {
  const openfile::File file = walked.Reopen();
  if (!file.ok()) return std::nullopt;
  uint64_t hash = 14695981039346656037ull;
  for (uint64_t offset = 0;;) {
    ssize_t n = ReadFull(file, offset, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (n == 0) return hash;
    for (ssize_t i = 0; i < n; ++i) {
      hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    }
    offset += static_cast<uint64_t>(n);
  }
}

bool SameBytes(const openfile::File& walked_a, const openfile::File& walked_b, std::string& ba,
               std::string& bb) {
  const openfile::File a = walked_a.Reopen(), b = walked_b.Reopen();
  if (!a.ok() || !b.ok()) return false;
  for (uint64_t offset = 0;;) {
    ssize_t na = ReadFull(a, offset, ba.data(), ba.size());
    ssize_t nb = ReadFull(b, offset, bb.data(), bb.size());
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return true;
    if (ba.compare(0, static_cast<size_t>(na), bb, 0, static_cast<size_t>(nb)) != 0) return false;
    offset += static_cast<uint64_t>(na);
  }
}

// `"a", "b" e "c"`; past kNamesListed, `"a", … "j" e outros N`.
std::string Names(const std::vector<openfile::File>& files, const std::vector<size_t>& group) {
  const size_t listed = std::min(group.size(), kNamesListed);
  std::string text;
  for (size_t k = 0; k < listed; ++k) {
    if (k > 0) text += k + 1 == listed && listed == group.size() ? " e " : ", ";
    text += unicode::Quote(files[group[k]].path());
  }
  if (listed + 1 == group.size()) text += " e outro";
  if (listed + 1 < group.size()) text += " e outros " + std::to_string(group.size() - listed);
  return text;
}

}  // namespace

std::vector<std::vector<size_t>> IdenticalGroups(const std::vector<openfile::File>& files) {
  std::map<uint64_t, std::vector<size_t>> by_size;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].ok()) by_size[files[i].size()].push_back(i);
  }
  std::vector<std::vector<size_t>> groups;
  std::string buf(kBuffer, '\0'), other(kBuffer, '\0');
  for (const auto& [size, same_size] : by_size) {
    if (same_size.size() < 2) continue;
    std::map<uint64_t, std::vector<size_t>> by_digest;
    for (size_t i : same_size) {
      if (std::optional<uint64_t> digest = Digest(files[i], buf)) by_digest[*digest].push_back(i);
    }
    for (const auto& [digest, same_digest] : by_digest) {
      // Files of one digest almost always hold one content: each is compared with the first file
      // of each content met so far, as a rule a single comparison.
      std::vector<std::vector<size_t>> contents;
      for (size_t i : same_digest) {
        auto content = std::find_if(contents.begin(), contents.end(), [&](const auto& c) {
          return SameBytes(files[c.front()], files[i], buf, other);
        });
        if (content == contents.end()) {
          contents.push_back({i});
        } else {
          content->push_back(i);
        }
      }
      for (std::vector<size_t>& content : contents) {
        if (content.size() > 1) groups.push_back(std::move(content));
      }
    }
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

std::vector<std::string> IdenticalFindings(const std::vector<openfile::File>& files) {
  const std::vector<std::vector<size_t>> groups = IdenticalGroups(files);
  std::vector<std::string> findings;
  for (size_t g = 0; g < groups.size() && g < kGroupsListed; ++g) {
    findings.push_back("arquivos idênticos: " + Names(files, groups[g]));
  }
  if (groups.size() > kGroupsListed) {
    findings.push_back("mais " + plural::Count(groups.size() - kGroupsListed,
                                               "grupo de arquivos idênticos",
                                               "grupos de arquivos idênticos"));
  }
  return findings;
}

}  // namespace dosacor::loader
