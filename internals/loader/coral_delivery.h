#ifndef DOSACOR_INTERNALS_LOADER_CORAL_DELIVERY_H_
#define DOSACOR_INTERNALS_LOADER_CORAL_DELIVERY_H_

#include <string>
#include <utility>
#include <vector>

namespace dosacor::loader {

// Whether `path`, followed if it is a link, is a regular file. A FIFO, a device or a socket is
// not, and is never opened; neither is a path that cannot be examined (its load then fails with
// the system's error as before).
bool IsRegularOrMissing(const std::string& path);

// The pairs of `paths` (indexes, the earlier first) whose files hold the same bytes. Only files
// of equal size are read; a file that cannot be read pairs with nothing.
std::vector<std::pair<size_t, size_t>> IdenticalFiles(const std::vector<std::string>& paths);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_CORAL_DELIVERY_H_
