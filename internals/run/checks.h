#ifndef DOSACOR_INTERNALS_RUN_CHECKS_H_
#define DOSACOR_INTERNALS_RUN_CHECKS_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "internals/load/file_look.h"
#include "internals/load/line_faults.h"
#include "internals/options/options.h"
#include "internals/report/changes.h"
#include "internals/report/events.h"
#include "pkg/status/status.h"

namespace dosacor::run {

// When a check runs, in the order of a run: once a brand's file has been looked at (before the
// server reads it), once it is loaded, once the brand has filled the work table, and once the
// comparison with the live table is made. Every moment comes before the swap.
enum class Moment { kFileLooked, kFileLoaded, kFilled, kCompared };

// What the run knows when a check looks; each moment fills its own part.
struct Candidate {
  // kFileLooked: the file and its path, the brand as the messages name it, and the fields its
  // layout has (`layout` as the message writes them: "10", "11 ou 9").
  const load::FileLook* look = nullptr;
  std::string_view path = {};
  std::string_view brand = {};
  uint64_t fields = 0;
  std::string_view layout = {};
  // What each data line must hold, and the file open, for its faulty lines; none for no judging.
  const load::LineLayout* lines = nullptr;
  int fd = -1;
  // kFileLoaded: how the file went into the server.
  const report::FileLoad* load = nullptr;
  // kFilled and after: formula rows the brand put in the work table.
  uint64_t rows = 0;
  // kCompared: the comparison with the live table; null when the run makes none. The brand table,
  // the rows it holds, and whether the new catalogue is the previous one a revert puts back.
  const report::Changes* changes = nullptr;
  std::string_view table = {};
  uint64_t before = 0;
  bool revert = false;
};

// One check before the swap: ok, or the error that stops the run with nothing swapped. A check
// that only warns (outside strict mode) reports and gives ok.
struct Check {
  std::string_view name;
  Moment moment;
  Status (*run)(const Candidate& candidate, const options::RunOptions& options,
                report::Events& report);
};

// Every check before the swap, in its order: a file's encoding and layout (another brand's file,
// one whose lines mostly lack a formula's fields, and a cut one are refused whatever the mode), its
// faulty lines, its load, an empty catalogue (a finding once filled; the run's stop, unless
// allowed, once the live table is known to have rows), the removal limit. A strict run stops at the
// first file that fails, before the files after it load.
std::span<const Check> BeforeSwap();

// Runs the checks of `moment` in their order; the first error.
Status RunChecks(Moment moment, const Candidate& candidate, const options::RunOptions& options,
                 report::Events& report);

}  // namespace dosacor::run

#endif  // DOSACOR_INTERNALS_RUN_CHECKS_H_
