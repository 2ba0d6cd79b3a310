#ifndef DOSACOR_INTERNALS_HISTORY_DELIVERY_H_
#define DOSACOR_INTERNALS_HISTORY_DELIVERY_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internals/brands/brand.h"
#include "internals/report/events.h"
#include "pkg/openfile/openfile.h"
#include "pkg/status/status.h"

namespace dosacor::history {

// One file of a delivery as the history keeps it.
struct DeliveryFile {
  std::string name;  // relative to the delivery (RelativeName)
  uint64_t size = 0;
  std::string sha256;  // of the content; empty when the file could not be read
  uint64_t read = 0, written = 0, skipped = 0, warnings = 0, rejected = 0;
  bool operator==(const DeliveryFile&) const = default;
};

// The name by which a delivery's file is known whatever folder the delivery was copied to: for a
// brand that reads one file, its last element; for a folder, the path below the folder named by
// the brand's input key in `paths` (its last element when that names the file itself).
std::string RelativeName(const loader::Loader& brand, const loader::Paths& paths,
                         const std::string& path);

// The files a run loaded, in the order it loaded them (the walk's, for a folder), from its report.
std::vector<DeliveryFile> LoadedFiles(const loader::Loader& brand, const loader::Paths& paths,
                                      const report::Summary& summary);

// The delivery's fingerprint: the SHA-256, as 64 lower-case hexadecimal digits, of each file's
// "<relative name> NUL <size in decimal> NUL <SHA-256 of the content> LF", in the given order.
// The content enters through its own digest, which the look at each file takes as it reads it,
// so that the fingerprint costs no pass of its own. Empty for no file.
std::string Fingerprint(const std::vector<DeliveryFile>& files);

// The files as the history's JSON list: objects with "arquivo", "bytes", "sha256", "lidas",
// "gravadas", "ignoradas", "avisos" and "rejeitadas".
std::string FilesJson(const std::vector<DeliveryFile>& files);
// The names, sizes and digests of a FilesJson text; an empty list for anything unreadable, for an
// item of another shape, and for a text longer than kMostFilesJson or nested deeper than
// kMostFilesNesting (another account may have written the row).
std::vector<DeliveryFile> ParseFilesJson(const std::string& json);

// The most the history's files list holds as written, and the nesting of its brackets: a list of
// objects of plain values is two deep.
inline constexpr size_t kMostFilesJson = size_t{4} << 20;
inline constexpr size_t kMostFilesNesting = 2;

// `json` parsed, when it is no longer than kMostFilesJson and its brackets nest no deeper than
// kMostFilesNesting; a discarded value otherwise. Parsing and printing a JSON value recurse once
// per level: a bound keeps a hostile row from exhausting the stack or the disk.
nlohmann::json ParseFilesValue(const std::string& json);

// The files the brand would read from `paths` now, opened, named and sized without reading them,
// in the order a run loads them.
struct Listed {
  std::vector<DeliveryFile> files;
  std::vector<openfile::File> opened;  // one per file, closed for a folder's
};
// The walk's error, or the file's for one that cannot be opened.
Result<Listed> ListDelivery(const loader::Loader& brand, const loader::Paths& paths);

// Fills in the SHA-256 of each listed file by reading it once, each opened again (File::Reopen) and
// closed after it; the first error, "o arquivo <path> foi trocado depois de lida a pasta" for a
// file that is no longer the one listed.
Status HashDelivery(Listed* listed);

}  // namespace dosacor::history

#endif  // DOSACOR_INTERNALS_HISTORY_DELIVERY_H_
