#include "pkg/config/settings_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "pkg/config/config.h"
#include "pkg/dotenv/dotenv.h"
#include "pkg/status/os_error.h"

namespace dosacor::config {
namespace {

// Closes the descriptor with the scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool OwnedByUs(uid_t owner) { return owner == ::geteuid() || owner == 0; }

Status CheckFile(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) {
    return Status::Error(path + " não é um arquivo comum; use um arquivo comum, com chmod 600 " +
                         path);
  }
  if (static_cast<uint64_t>(info.st_size) > kMostSettingsBytes) {
    return Status::Error(path + " tem mais de 1 MiB; não parece um arquivo de configurações");
  }
  if (!OwnedByUs(info.st_uid)) {
    return Status::Error(path + " pertence a outro usuário (" + UserName(info.st_uid) +
                         "); use chown " + UserName(::geteuid()) + " " + path);
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Status::Error(path + " pode ser alterado por outros usuários (modo " +
                         Octal(info.st_mode) + "); use chmod 600 " + path);
  }
  return Status();
}

Status CheckFolder(const std::string& path, const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return Status::Error(OsErrorText("stat", folder.string(), errno));
  }
  if (!OwnedByUs(info.st_uid)) {
    return Status::Error("a pasta " + folder.string() + " de " + path +
                         " pertence a outro usuário (" + UserName(info.st_uid) + "); mova " +
                         path + " para uma pasta sua");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return Status::Error("a pasta " + folder.string() + " de " + path +
                         " pode ser alterada por outros usuários (modo " + Octal(info.st_mode) +
                         "); use chmod go-w " + folder.string());
  }
  return Status();
}

// `folder` and every folder above it.
Status CheckFolders(const std::string& path, std::filesystem::path folder) {
  for (;;) {
    Status checked = CheckFolder(path, folder);
    if (!checked.ok()) return checked;
    std::filesystem::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) return Status();
    folder = std::move(parent);
  }
}

// The folders that decide what `path` names: the one the name is in, and the one the open file
// really is in, should a link lead elsewhere. Both as absolute paths without links.
std::vector<std::filesystem::path> FoldersOf(const std::string& path, int fd) {
  std::vector<std::filesystem::path> folders;
  std::error_code error;
  std::filesystem::path named = std::filesystem::absolute(path, error).parent_path();
  std::filesystem::path canonical = std::filesystem::canonical(named, error);
  folders.push_back(error ? named : canonical);
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::filesystem::path real = std::filesystem::path(std::string(target, n)).parent_path();
    if (real != folders.front()) folders.push_back(real);
  }
  return folders;
}

Result<std::string> ReadAtMost(const std::string& path, int fd) {
  std::string content;
  char buffer[8192];
  while (content.size() <= kMostSettingsBytes) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error(OsErrorText("read", path, errno));
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  // Grown since it was checked.
  return Status::Error(path + " tem mais de 1 MiB; não parece um arquivo de configurações");
}

}  // namespace

Result<SettingsFile> ReadSettingsFile(const std::string& path) {
  // O_NONBLOCK: a FIFO must not hold the run in open() waiting for a writer.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0 && errno == ENOENT) {
    return Status::Error("o arquivo de configuração do banco " + path +
                         " não existe: crie-o com DB_DRIVER, DB_USER, DB_PASS, DB_HOST, DB_PORT e "
                         "DB_NAME, ou indique outro com -config");
  }
  if (file.fd < 0) return Status::Error(OsErrorText("open", path, errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return Status::Error(OsErrorText("stat", path, errno));
  Status checked = CheckFile(path, info);
  for (const std::filesystem::path& folder : FoldersOf(path, file.fd)) {
    if (checked.ok()) checked = CheckFolders(path, folder);
  }
  if (!checked.ok()) return checked;
  Result<std::string> content = ReadAtMost(path, file.fd);
  if (!content.ok()) return content.status();
  return SettingsFile{std::move(content.value()), ReadableWarning(path, info.st_mode)};
}

Status LoadSettingsFile(const std::string& path, std::string* warning, dotenv::Entries* entries) {
  Result<SettingsFile> file = ReadSettingsFile(path);
  if (!file.ok()) return file.status();
  Result<dotenv::Entries> parsed = dotenv::ParseFile(path, file.value().content);
  if (!parsed.ok()) return parsed.status();
  *warning = file.value().warning;
  Status applied = dotenv::Apply(parsed.value());
  if (entries) *entries = std::move(parsed.value());
  return applied;
}

}  // namespace dosacor::config
