#ifndef DOSACOR_INTERNALS_LOADER_OPTIONS_H_
#define DOSACOR_INTERNALS_LOADER_OPTIONS_H_

#include <chrono>

namespace dosacor::loader {

// How one run imports, as the driver read it from the command line. The driver builds it once and
// hands it to the loader, which passes on what each step needs; a test builds the one it wants.
struct RunOptions {
  // Any finding (a server warning, a skipped line, a layout that does not fit, …) stops the run
  // before the swap instead of being logged.
  bool strict = false;
  // How many connections load one file, or a Coral delivery, side by side; 0 lets the tool choose.
  unsigned connections = 0;
  // How long, in all, the swap may keep trying to get the brand table from its readers.
  std::chrono::seconds swap_wait{60};
  // Whether the replaced catalogue stays as "<table>_anterior" after the swap.
  bool keep_previous = true;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_OPTIONS_H_
