#ifndef DOSACOR_INTERNALS_LOADER_CORAL_WALK_H_
#define DOSACOR_INTERNALS_LOADER_CORAL_WALK_H_

#include <string>
#include <string_view>
#include <vector>

#include "pkg/status/status.h"

namespace dosacor::loader {

// The .txt files of a Coral delivery in the order they are to be loaded, and the error that
// ended the walk early, if one did. The files found before that failure are kept, so that a
// caller loading them in order ends in the same state as one that loaded each file as it was met.
struct CoralFiles {
  std::vector<std::string> paths;
  Status error;  // ok when the whole tree was walked
};

// Walks the tree at `start` depth first, each folder before its contents, the entries of a folder
// in ascending byte order of their names. A non-folder entry (a symbolic link included) whose name
// passes IsCoralFileName is collected; folders are never collected, whatever their name. Links
// met inside the tree are never entered; `start` alone is followed when it is a link, and when it
// is not a folder it is collected as typed if its last element passes IsCoralFileName. Each
// collected path is `start` itself or its folder's path joined with the entry's name by "/" and
// cleaned with CleanPath.
//
// Errors are the system's, for the path that failed: "lstat <path>: <reason>" when `start` cannot
// be examined, "stat <path>: <reason>" when it is a link that cannot be followed, "open <path>:
// <reason>" when a folder cannot be opened and "readdirent <path>: <reason>" when it cannot be
// read to its end. Nothing in such a folder is collected.
CoralFiles FindCoralFiles(const std::string& start);

// True when `name`, lower-cased, ends in ".txt": a.TXT and b.Txt pass, a.txt.bak and a.csv do not.
bool IsCoralFileName(std::string_view name);

// `path` cleaned lexically: doubled "/" and "." elements removed, each ".." removed together with
// the element before it where there is one (at the root it is dropped); "." for an empty result.
std::string CleanPath(std::string_view path);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CORAL_WALK_H_
