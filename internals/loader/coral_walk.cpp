#include "internals/loader/coral_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

struct Entry {
  std::string name;
  bool folder = false;
};

// The last element of `path`, trailing slashes ignored.
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// Whether the entry `name` of the open folder `dir` is a folder itself, links not followed. The
// listing usually says so; some file systems leave it to a look at the entry. nullopt when the
// entry vanished since the listing.
Result<std::optional<bool>> IsFolder(DIR* dir, const std::string& folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return std::optional<bool>(entry.d_type == DT_DIR);
  struct stat st;
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::optional<bool>(S_ISDIR(st.st_mode));
  }
  if (errno == ENOENT) return std::optional<bool>();
  return Status::Error(OsErrorText("lstat", CleanPath(folder + "/" + entry.d_name), errno));
}

// The entries of `folder` other than "." and "..", in ascending byte order of their names.
Result<std::vector<Entry>> List(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return Status::Error(OsErrorText("open", folder, errno));
  std::vector<Entry> entries;
  Status failed;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failed = Status::Error(OsErrorText("readdirent", folder, errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Result<std::optional<bool>> folder_entry = IsFolder(dir, folder, *entry);
    if (!folder_entry.ok()) {
      failed = folder_entry.status();
      break;
    }
    std::optional<bool> is_folder = folder_entry.value();
    if (is_folder) entries.push_back({std::string(name), *is_folder});
  }
  ::closedir(dir);
  if (!failed.ok()) return failed;
  // std::string compares as unsigned bytes: capitals before small letters, no case folding.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Collects the tree under `folder` into `found`; false when it ended the walk.
bool WalkFolder(const std::string& folder, CoralFiles& found) {
  Result<std::vector<Entry>> entries = List(folder);
  if (!entries.ok()) {
    found.error = entries.status();
    return false;
  }
  for (const Entry& entry : entries.value()) {
    std::string path = CleanPath(folder + "/" + entry.name);
    if (entry.folder) {
      if (!WalkFolder(path, found)) return false;
    } else if (IsCoralFileName(entry.name)) {
      found.paths.push_back(std::move(path));
    }
  }
  return true;
}

}  // namespace

CoralFiles FindCoralFiles(const std::string& start) {
  CoralFiles found;
  struct stat st;
  if (::lstat(start.c_str(), &st) != 0) {
    found.error = Status::Error(OsErrorText("lstat", start, errno));
    return found;
  }
  // Deliveries are often reached through a link to a shared or mounted folder, so the start is
  // followed; links inside the delivery are not.
  if (S_ISLNK(st.st_mode) && ::stat(start.c_str(), &st) != 0) {
    found.error = Status::Error(OsErrorText("stat", start, errno));
    return found;
  }
  if (S_ISDIR(st.st_mode)) {
    WalkFolder(start, found);
  } else if (IsCoralFileName(LastElement(start))) {
    found.paths.push_back(start);
  }
  return found;
}

bool IsCoralFileName(std::string_view name) { return unicode::SimpleLower(name).ends_with(".txt"); }

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = std::min(path.find('/', start), path.size());
    std::string_view element = path.substr(start, slash - start);
    start = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(element);
    }
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += kept[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

}  // namespace dosacor::loader
