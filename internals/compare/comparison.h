#ifndef DOSACOR_INTERNALS_COMPARE_COMPARISON_H_
#define DOSACOR_INTERNALS_COMPARE_COMPARISON_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internals/compare/catalogue_fingerprint.h"
#include "internals/compare/formula_digest.h"
#include "internals/publish/work_table.h"
#include "internals/report/changes.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// One row of a formula as the comparison shows it, NULL spelt "NULL".
struct RecipeRow {
  std::string colourant, amount, collection, colour_name, package;
};

// What differs between the rows of one formula in the live table (`before`) and in the new
// catalogue (`after`): each colourant whose amounts differ, duplicates counted, in the order of
// their names; then the collection, colour name and package, each compared as the set of its
// values.
report::FormulaExample ChangedFormula(const report::FormulaKey& key,
                                      const std::vector<RecipeRow>& before,
                                      const std::vector<RecipeRow>& after);

// Compares the new catalogue in a reload's work table with the live table, on the server and on
// connections of its own (workers of the run's handle, so that a stop reaches them too). It needs
// no right beyond SELECT and leaves nothing behind.
//
// A digest per formula (FormulaDigest) is read from each table in one pass, in the order of the
// ids, and the two runs of digests are merged on the client into the counts and a few example ids;
// only the example formulas are read again row by row. The colours of both tables are grouped
// together into those only one of them has. The live table's digests are read as soon as the
// comparison is made, beside the loads, and kept in a temporary file until the work table's are
// read beside its key build: the brand's lock keeps other runs off the live table meanwhile.
//
// Use, once the work table is prepared and before it is filled:
//   Result<std::unique_ptr<Comparison>> comparison = Comparison::Start(reload);
//   ... fill the work table ...
//   reload.Ready(rows, &before, [&] { return comparison->Compare(); });  // beside the keys
//   report::Changes changes = comparison->Finish(limit);
class Comparison {
 public:
  // Begins reading the live table; the error of the temporary file, which nothing else needs.
  // The new catalogue is the reload's work table, or the table `after` names (a revert compares
  // the previous catalogue, which is already complete: Compare may follow at once).
  static Result<std::unique_ptr<Comparison>> Start(const SafeReload& reload,
                                                   const std::string& after = "");
  // Kills the reading of the live table if it is still under way.
  ~Comparison();
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Compares the formulas and the colours of both tables and reads the rows of the example
  // formulas; gives the rows of the table and of the work table, as a RowCounter does, or the
  // error of the client, of the temporary file or of the merge.
  Result<RowCounts> Compare();

  // The changes Compare found, with `removal_limit` recorded.
  report::Changes Finish(unsigned removal_limit);

  // The catalogue fingerprints of the live table and of the work table, each once Compare has
  // read it (empty before).
  struct Fingerprints {
    std::string live, work;
  };
  const Fingerprints& fingerprints() const { return fingerprints_; }

 private:
  Comparison(const SafeReload& reload, const std::string& after,
             std::unique_ptr<DigestSpool> spool);
  void ReadLiveTable();
  Result<RowCounts> CompareFormulas();
  Status CompareColours();

  Deadline ctx_;
  std::string table_, work_;
  std::unique_ptr<db::Handle> db_, live_db_;
  // Written by the reading of the live table (with changes_.colours_before), read once it has
  // been joined. The reading starts in the constructor's body, after every member exists.
  std::unique_ptr<DigestSpool> live_;
  CatalogueFingerprint live_fingerprint_;
  Fingerprints fingerprints_;
  Status live_status_;
  std::chrono::duration<double> live_time_{};
  std::atomic<bool> abandoned_{false};
  std::thread reading_;

  report::Changes changes_;
  std::chrono::duration<double> compare_time_{};
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_COMPARE_COMPARISON_H_
