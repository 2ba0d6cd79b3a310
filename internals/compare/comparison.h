#ifndef DOSACOR_INTERNALS_COMPARE_COMPARISON_H_
#define DOSACOR_INTERNALS_COMPARE_COMPARISON_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internals/compare/bucket_digest.h"
#include "internals/compare/catalogue_fingerprint.h"
#include "internals/compare/change_tally.h"
#include "internals/compare/formula_rows.h"
#include "internals/compare/kept_fingerprint.h"
#include "internals/load/stored_digests.h"
#include "internals/publish/row_counts.h"
#include "internals/report/changes.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/stages/stages.h"
#include "pkg/status/status.h"

namespace dosacor::compare {

// Compares a new catalogue (a run's work table) with the live table, on the server and on
// connections of its own (workers of the run's handle, so that a stop reaches them too). It needs
// no right beyond SELECT and leaves nothing behind.
//
// Each table is first summed up by buckets of ids (BucketDigest), in one pass with no sort of its
// rows: the live table's as soon as the comparison is made, beside the loads, kept in a temporary
// file (the brand's lock keeps other runs off the live table meanwhile), the work table's beside
// its key build. The buckets that agree give their formulas as unchanged; only the rows of those
// that differ are read from both tables, in the order of the ids, and merged on the client formula
// by formula (FormulaMerge) into the counts, the kinds of change and their first examples
// (ChangeTally), and into the changes file when one is wanted. When most buckets differ, every row
// is read instead. The colours of both tables are grouped together into those only one of them
// has, unless the rows read held the same colour codes, byte for byte, on both sides: the buckets
// that agree hold the same rows, so no colour can then be on one side only.
//
// Use, once the work table is prepared and before it is filled:
//   Result<std::unique_ptr<Comparison>> comparison =
//       Comparison::Start(ctx, db, table, work, stages, rows);
//   ... fill the work table ...
//   reload.Ready(rows, &before, [&] { return comparison->Compare(); });  // beside the keys
//   report::Changes changes = comparison->Finish(limit);
class Comparison {
 public:
  // Begins reading the live table `table` on workers of `db`, within `ctx`; the error of the
  // temporary file, which nothing else needs. The new catalogue is the table `after` names: a
  // run's work table, or the previous catalogue a revert puts back (already complete: Compare may
  // follow at once). Its own statements' time goes to `stages`. Every formula new, removed or
  // changed goes to `rows` when not null, which must outlive the comparison; so must `db` and
  // `stages`.
  //
  // `stored`, when not null, are the new catalogue's bucket sums as the client sent its rows: once
  // they stand for the whole table (and its rows are as many), the new catalogue's buckets are
  // taken from them instead of read back. They too must outlive the comparison.
  static Result<std::unique_ptr<Comparison>> Start(const Deadline& ctx, db::Handle& db,
                                                   std::string table, std::string after,
                                                   stages::Stages& stages,
                                                   report::ChangeSink* rows = nullptr,
                                                   const load::StoredDigests* stored = nullptr);
  // Kills the reading of the live table if it is still under way.
  ~Comparison();
  Comparison(const Comparison&) = delete;
  Comparison& operator=(const Comparison&) = delete;

  // Compares the formulas and the colours of both tables; gives the rows of the table and of the
  // work table, as a RowCounter does, or the error of the client, of the temporary file or of the
  // merge.
  Result<publish::RowCounts> Compare();

  // The changes Compare found, with `removal_limit` recorded.
  report::Changes Finish(unsigned removal_limit);

  // The catalogue fingerprints of the live table and of the new catalogue, once Compare has read
  // them (empty before); and what the history keeps of each (ReadKeptFingerprint), read beside the
  // loads and beside the keys, empty where the server did not give it.
  struct Fingerprints {
    std::string live, work;
    std::string kept_live, kept_work;
  };
  const Fingerprints& fingerprints() const { return fingerprints_; }

  // Whether Compare grouped the colours of both tables whole, which the rows it merged may spare.
  bool colours_read() const { return colours_read_; }

 private:
  // Beyond this many buckets that differ, reading them one by one costs more than reading all.
  static constexpr size_t kMostBucketsPicked = 16384;
  // Beyond this many colour codes in the buckets that differ (both sides together), the
  // comparison stops keeping them and groups the colours of both tables instead.
  static constexpr size_t kMostColoursKept = 200000;

  Comparison(const Deadline& ctx, db::Handle& db, std::string table, std::string after,
             stages::Stages& stages, std::unique_ptr<BucketSpool> spool, report::ChangeSink* rows,
             const load::StoredDigests* stored);
  void ReadLiveTable();
  Result<BucketTally> CompareBuckets();
  // Whether the new catalogue's buckets can be taken from the client's sums; the client's error.
  Result<bool> StoredSumsHold();
  // Also gives whether the rows it read held the same colour codes on both sides.
  Result<publish::RowCounts> CompareFormulas(const BucketTally& buckets, bool* same_colours);
  class ColourCodes;
  // The rows of both tables (those `where` keeps), merged formula by formula into `tally`; their
  // colours go to `colours` when not null.
  Status MergeRows(const std::string& where, ChangeTally& tally, ColourCodes* colours);
  Status CompareColours();

  Deadline ctx_;
  stages::Stages& stages_;
  std::string table_, work_;
  std::unique_ptr<db::Handle> db_, live_db_;
  // Written by the reading of the live table (with changes_.colours_before), read once it has
  // been joined. The reading starts in the constructor's body, after every member exists.
  std::unique_ptr<BucketSpool> live_;
  Status live_status_;
  std::chrono::duration<double> live_time_{};
  std::atomic<bool> abandoned_{false};
  std::thread reading_;

  report::ChangeSink* rows_;
  const load::StoredDigests* stored_;
  report::Changes changes_;
  Fingerprints fingerprints_;
  std::string kept_live_;  // written by the reading of the live table
  bool colours_read_ = false;
  std::chrono::duration<double> compare_time_{};
};

}  // namespace dosacor::compare

#endif  // DOSACOR_INTERNALS_COMPARE_COMPARISON_H_
