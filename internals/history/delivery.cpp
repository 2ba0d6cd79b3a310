#include "internals/history/delivery.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "internals/brands/coral/coral_walk.h"
#include "pkg/sha256/sha256.h"

namespace dosacor::history {
namespace {

constexpr size_t kReadSize = 1 << 20;

std::string LastElement(const std::string& path) {
  const std::string clean = loader::CleanPath(path);
  const size_t slash = clean.rfind('/');
  return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

bool ReadsFolder(const loader::Loader& brand) { return brand.InputKey() == "pasta"; }

// How deep the brackets of `json` nest outside its strings, counted only up to `most` + 1.
size_t Nesting(std::string_view json, size_t most) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : json) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > most) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

std::string RelativeName(const loader::Loader& brand, const loader::Paths& paths,
                         const std::string& path) {
  if (!ReadsFolder(brand)) return LastElement(path);
  const std::string root = loader::CleanPath(loader::Lookup(paths, brand.InputKey()));
  const std::string clean = loader::CleanPath(path);
  if (root == ".") return clean;
  if (clean.size() > root.size() && clean.compare(0, root.size(), root) == 0 &&
      (clean[root.size()] == '/' || root == "/")) {
    return clean.substr(root == "/" ? 1 : root.size() + 1);
  }
  return LastElement(path);
}

std::vector<DeliveryFile> LoadedFiles(const loader::Loader& brand, const loader::Paths& paths,
                                      const report::Summary& summary) {
  std::vector<DeliveryFile> files;
  for (size_t i = 0; i < summary.files.size(); ++i) {
    const report::FileLoad& f = summary.files[i];
    files.push_back({.name = RelativeName(brand, paths, f.path),
                     .size = f.size,
                     .sha256 = f.sha256,
                     .read = f.records,
                     .written = f.stored,
                     .skipped = f.skipped,
                     .warnings = f.warnings,
                     .rejected = i < summary.rejected.size() ? summary.rejected[i] : 0});
  }
  return files;
}

std::string Fingerprint(const std::vector<DeliveryFile>& files) {
  if (files.empty()) return "";
  sha256::Hasher hasher;
  for (const DeliveryFile& f : files) {
    std::string piece = f.name;
    piece += '\0';
    piece += std::to_string(f.size);
    piece += '\0';
    piece += f.sha256;
    piece += '\n';
    hasher.Update(piece);
  }
  return hasher.FinishHex();
}

std::string FilesJson(const std::vector<DeliveryFile>& files) {
  nlohmann::json list = nlohmann::json::array();
  for (const DeliveryFile& f : files) {
    list.push_back({{"arquivo", f.name},
                    {"bytes", f.size},
                    {"sha256", f.sha256},
                    {"lidas", f.read},
                    {"gravadas", f.written},
                    {"ignoradas", f.skipped},
                    {"avisos", f.warnings},
                    {"rejeitadas", f.rejected}});
  }
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ParseFilesValue(const std::string& json) {
  if (json.size() > kMostFilesJson || Nesting(json, kMostFilesNesting) > kMostFilesNesting) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
}

std::vector<DeliveryFile> ParseFilesJson(const std::string& json) {
  std::vector<DeliveryFile> files;
  const nlohmann::json list = ParseFilesValue(json);
  if (!list.is_array()) return {};
  for (const nlohmann::json& item : list) {
    // value() throws on a field of another type: each is looked at before it is taken.
    if (!item.is_object()) return {};
    const auto name = item.find("arquivo");
    const auto size = item.find("bytes");
    const auto digest = item.find("sha256");
    if (name == item.end() || !name->is_string() ||
        (size != item.end() && !size->is_number_unsigned()) ||
        (digest != item.end() && !digest->is_string())) {
      return {};
    }
    files.push_back({.name = name->get<std::string>(),
                     .size = size == item.end() ? 0 : size->get<uint64_t>(),
                     .sha256 = digest == item.end() ? "" : digest->get<std::string>()});
  }
  return files;
}

Result<Listed> ListDelivery(const loader::Loader& brand, const loader::Paths& paths) {
  Result<std::vector<openfile::File>> found = brand.DeliveryFiles(paths);
  if (!found.ok()) return found.status();
  Listed listed;
  listed.opened = std::move(found.value());
  // Links and what is no regular file stay out of a folder's load, and so out of its files here.
  std::erase_if(listed.opened, [](const openfile::File& file) {
    return file.kind() == openfile::Kind::kLink || file.kind() == openfile::Kind::kOther;
  });
  for (const openfile::File& file : listed.opened) {
    if (!file.ok()) return file.error();
    DeliveryFile listed_file;
    listed_file.name = RelativeName(brand, paths, file.path());
    listed_file.size = file.size();
    listed.files.push_back(std::move(listed_file));
  }
  return listed;
}

Status HashDelivery(Listed* listed) {
  std::unique_ptr<char[]> buffer(new char[kReadSize]);
  for (size_t i = 0; i < listed->opened.size(); ++i) {
    // Opened again one at a time: the walk keeps no descriptor, and neither does the hashing.
    const openfile::File file = listed->opened[i].Reopen();
    if (!file.ok()) return file.error();
    sha256::Hasher hasher;
    for (uint64_t offset = 0;;) {
      ssize_t n = file.ReadAt(buffer.get(), kReadSize, offset);
      if (n == 0) break;
      if (n < 0) return Status::Error("read " + file.path() + ": " + std::strerror(errno));
      hasher.Update(std::string_view(buffer.get(), static_cast<size_t>(n)));
      offset += static_cast<uint64_t>(n);
    }
    listed->files[i].sha256 = hasher.FinishHex();
  }
  return Status();
}

}  // namespace dosacor::history
