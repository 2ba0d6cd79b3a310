#include "internals/brands/coral/coral_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "pkg/plural/plural.h"
#include "pkg/status/os_error.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

// What a listing says an entry is, links not followed.
enum class Type { kFolder, kLink, kRegular, kOther };

struct Entry {
  std::string name;
  Type type = Type::kOther;
};

// The last element of `path`, trailing slashes ignored.
std::string_view LastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

Type TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return Type::kFolder;
  if (S_ISLNK(mode)) return Type::kLink;
  return S_ISREG(mode) ? Type::kRegular : Type::kOther;
}

// What the entry of the open folder `dir` is. The listing usually says so; some file systems leave
// it to a look at the entry. nullopt when the entry vanished since the listing.
Result<std::optional<Type>> TypeOf(DIR* dir, const std::string& folder, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR:
      return std::optional<Type>(Type::kFolder);
    case DT_LNK:
      return std::optional<Type>(Type::kLink);
    case DT_REG:
      return std::optional<Type>(Type::kRegular);
    case DT_UNKNOWN:
      break;
    default:
      return std::optional<Type>(Type::kOther);
  }
  struct stat st;
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return std::optional<Type>(TypeOfMode(st.st_mode));
  }
  if (errno == ENOENT) return std::optional<Type>();
  return Status::Input(OsErrorText("lstat", CleanPath(folder + "/" + entry.d_name), errno));
}

// The entries of the open folder `fd`, named `folder`, other than "." and "..", in ascending byte
// order of their names.
Result<std::vector<Entry>> List(int fd, const std::string& folder) {
  // The listing reads a descriptor of its own, which closedir closes.
  const int listed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = listed < 0 ? nullptr : ::fdopendir(listed);
  if (dir == nullptr) {
    const int error = errno;
    if (listed >= 0) ::close(listed);
    return Status::Input(OsErrorText("open", folder, error));
  }
  std::vector<Entry> entries;
  Status failed;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failed = Status::Input(OsErrorText("readdirent", folder, errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    Result<std::optional<Type>> type = TypeOf(dir, folder, *entry);
    if (!type.ok()) {
      failed = type.status();
      break;
    }
    if (type.value()) entries.push_back({std::string(name), *type.value()});
  }
  ::closedir(dir);
  if (!failed.ok()) return failed;
  // std::string compares as unsigned bytes: capitals before small letters, no case folding.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// The file a .txt entry of the open folder `fd` is collected as. A regular file is opened to learn
// which file it is, then closed: a delivery may hold more files than the run may keep open.
openfile::File Collect(int fd, const Entry& entry, std::string path) {
  switch (entry.type) {
    case Type::kLink:
      return openfile::File::Unopened(std::move(path), openfile::Kind::kLink);
    case Type::kRegular: {
      openfile::File file = openfile::File::OpenAt(fd, entry.name, std::move(path));
      file.Close();
      return file;
    }
    default:
      return openfile::File::Unopened(std::move(path), openfile::Kind::kOther);
  }
}

// Collects the tree under the open folder `fd`, named `folder`, into `found`; false when it ended
// the walk.
bool WalkFolder(int fd, const std::string& folder, CoralFiles& found) {
  Result<std::vector<Entry>> entries = List(fd, folder);
  if (!entries.ok()) {
    found.error = entries.status();
    return false;
  }
  for (const Entry& entry : entries.value()) {
    std::string path = CleanPath(folder + "/" + entry.name);
    if (entry.type == Type::kFolder) {
      const int sub =
          ::openat(fd, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        // No longer a folder since the listing (a link put in its place, say): not entered.
        if (errno == ENOTDIR || errno == ELOOP) continue;
        found.error = Status::Input(OsErrorText("open", path, errno));
        return false;
      }
      const bool walked = WalkFolder(sub, path, found);
      ::close(sub);
      if (!walked) return false;
    } else if (IsCoralFileName(entry.name)) {
      found.files.push_back(Collect(fd, entry, std::move(path)));
    } else {
      ++found.others;
    }
  }
  return true;
}

}  // namespace

CoralFiles FindCoralFiles(const std::string& start) {
  CoralFiles found;
  const std::string resolved = start.empty() ? start : CleanPath(start);
  struct stat st;
  if (::lstat(resolved.c_str(), &st) != 0) {
    found.error = errno == ENOENT ? Status::Input("a pasta " + unicode::Quote(start) +
                                                  " não existe; confira o caminho dado em -pasta")
                                  : Status::Input(OsErrorText("lstat", start, errno));
    return found;
  }
  // Deliveries are often reached through a link to a shared or mounted folder, so the start is
  // followed; links inside the delivery are not.
  if (S_ISLNK(st.st_mode) && ::stat(resolved.c_str(), &st) != 0) {
    found.error = Status::Input(OsErrorText("stat", start, errno));
    return found;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (IsCoralFileName(LastElement(resolved))) {
      found.files.push_back(openfile::File::Open(resolved));
      found.files.back().Close();
    }
    return found;
  }
  found.folder = true;
  // Opened once: whatever happens to the name during the walk, the walk stays in this folder.
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    found.error = Status::Input(OsErrorText("open", resolved, errno));
    return found;
  }
  WalkFolder(fd, resolved, found);
  ::close(fd);
  return found;
}

Status NothingToLoad(const std::string& start, const CoralFiles& found) {
  const std::string quoted = unicode::Quote(start);
  std::string what;
  if (!found.files.empty()) {
    what = "nenhum arquivo .txt da Coral em " + quoted + " pode ser carregado";
  } else if (!found.folder) {
    what = quoted + " não é uma pasta nem um arquivo .txt da Coral";
  } else if (found.others == 0) {
    what = "a pasta " + quoted + " está vazia: não tem nenhum arquivo .txt da Coral";
  } else {
    what = "a pasta " + quoted + " não tem nenhum arquivo .txt da Coral, só " +
           plural::Count(found.others, "arquivo", "arquivos") + " de outro tipo";
  }
  return Status::Input(what + "; nada foi mudado");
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
