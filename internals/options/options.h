#ifndef DOSACOR_INTERNALS_OPTIONS_OPTIONS_H_
#define DOSACOR_INTERNALS_OPTIONS_OPTIONS_H_

#include <chrono>
#include <optional>

namespace dosacor::options {

// How long a claim on a brand table lasts unless renewed, when nothing else is said.
inline constexpr std::chrono::seconds kDefaultClaimExpiry{120};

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
  // A validation: everything up to the swap (checks, load, keys, comparison, report), then the
  // work table is dropped and nothing is swapped.
  bool validate = false;
  // Whether the work table is compared with the live table before the swap.
  bool compare = true;
  // Whether a catalogue without a formula may replace a brand table that has rows (or a revert put
  // an empty previous catalogue back); by default such a run stops before the swap.
  bool allow_empty = false;
  // Whether a delivery may lack a product that has formulas in the live table; by default such a
  // run stops before the swap, since a product file not yet copied looks just like that.
  bool allow_missing = false;
  // The most the new catalogue may remove, in percent of the live table's formulas or colours, as
  // given; unset for none given.
  std::optional<unsigned> removal_limit;
  // On a Galera cluster: how long the run's claim on the brand table lasts unless renewed, after
  // which another run takes it over (see Lease).
  std::chrono::seconds claim_expiry = kDefaultClaimExpiry;
  // Imports even a delivery that the history shows is the one live (see history::Trail).
  bool force = false;
  // How long no file of the delivery must have changed before the import reads it; 0 for no wait.
  std::chrono::seconds steady_for{0};

  // The removal limit in force: the one given, else kDefaultRemovalLimit.
  unsigned RemovalLimit() const { return removal_limit.value_or(kDefaultRemovalLimit); }
  // A delivery that lacks more than half of the live catalogue is almost always one gone wrong (a
  // file of another brand's, a product not yet copied); 100 is there to publish it all the same.
  static constexpr unsigned kDefaultRemovalLimit = 50;
};

}  // namespace dosacor::options

#endif  // DOSACOR_INTERNALS_OPTIONS_OPTIONS_H_
