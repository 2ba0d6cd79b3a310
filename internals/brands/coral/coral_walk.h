#ifndef DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_WALK_H_
#define DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_WALK_H_

#include <string>
#include <string_view>
#include <vector>

#include "pkg/openfile/openfile.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The .txt entries of a Coral delivery in the order they are to be loaded, each already opened or
// left unopened, and the error that ended the walk early, if one did. The entries met before that
// failure are kept, so that a caller loading them in order ends in the same state as one that
// loaded each file as it was met.
struct CoralFiles {
  std::vector<openfile::File> files;
  Status error;  // ok when the whole tree was walked
  // Whether the start was a folder, and how many entries of the tree that are not folders the walk
  // passed over for their names (not .txt).
  bool folder = false;
  uint64_t others = 0;
};

// Walks the tree that `start` names depth first, each folder before its contents, the entries of
// a folder in ascending byte order of their names. `start` is cleaned with CleanPath and opened
// once before the walk, followed when it is a link; so "link/.." names the working directory,
// whose files the collected paths then name too. Inside it, each folder is opened from its
// parent's descriptor, and links are never entered.
//
// Every non-folder entry whose name passes IsCoralFileName is collected, folders never, whatever
// their name: a symbolic link as openfile::Kind::kLink and a FIFO, device or socket as kOther, both
// left unopened; a regular file is opened at once from its folder, never through a link
// (File::OpenAt), and closed again, its identity kept: whoever reads it later opens it again with
// File::Reopen, which refuses whatever its name names by then unless it is that same file. It is
// kLink or kOther when it was replaced since the listing, kFailed with the system's error when it
// cannot be opened. When `start` is not a folder, it is opened (and closed) as File::Open does (a
// link followed: the user named it) if its last element passes IsCoralFileName.
// Each collected path is the cleaned `start` itself or its folder's path joined with the entry's
// name by "/" and cleaned with CleanPath.
//
// Errors are the system's, for the path that failed: "lstat <start>: <reason>" when `start` cannot
// be examined, "stat <start>: <reason>" when it is a link that cannot be followed, "open <path>:
// <reason>" when a folder cannot be opened and "readdirent <path>: <reason>" when it cannot be
// read to its end. Nothing in such a folder is collected.
CoralFiles FindCoralFiles(const std::string& start);

// The error of a delivery in which the walk of `start` (`found`) left nothing to load, the files
// it collected having all been left out (links, FIFOs): "<start> não é uma pasta nem um arquivo
// .txt da Coral" for a file of another kind; for a folder, "a pasta <start> está vazia: não tem
// nenhum arquivo .txt da Coral" or "a pasta <start> não tem nenhum arquivo .txt da Coral, só N
// arquivos de outro tipo" ("só 1 arquivo"); "nenhum arquivo .txt da Coral em <start> pode ser
// carregado" when it collected some; each followed by "; nada foi mudado". <start> is quoted.
Status NothingToLoad(const std::string& start, const CoralFiles& found);

// True when `name`, lower-cased, ends in ".txt": a.TXT and b.Txt pass, a.txt.bak and a.csv do not.
bool IsCoralFileName(std::string_view name);

// `path` cleaned lexically: doubled "/" and "." elements removed, each ".." removed together with
// the element before it where there is one (at the root it is dropped); "." for an empty result.
std::string CleanPath(std::string_view path);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_CORAL_CORAL_WALK_H_
