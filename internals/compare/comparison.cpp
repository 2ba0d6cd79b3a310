#include "internals/compare/comparison.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "pkg/db/answer.h"
#include "pkg/sql/quote.h"

namespace dosacor::compare {
namespace {

using Clock = std::chrono::steady_clock;

// The comparison's connections are its own, so their sessions may have room to sort and group:
// the server's default sort buffer (2 MiB) would sort a large catalogue in many passes through
// disk, and its default temporary table (16 MiB) would move the grouping of a large catalogue to
// disk halfway, which costs more than all the rest of the comparison. The memory is taken as the
// sort or the grouping grows (about 100 bytes per formula): 1 GiB is a ceiling, not what is used.
void GiveRoom(db::Handle& db) {
  for (const char* name : {"sort_buffer_size", "tmp_table_size", "max_heap_table_size"}) {
    (void)db.KeepSessionSetting(name, "1073741824");
  }
}

// The colours only one of `table` (bit 1) and `work` (bit 2) has, in the order of the column's
// collation, under which colours are compared, each with the bit of its table. The work table may
// still lack its key: its colours are then read whole, beside the key build, in a fraction of the
// time the digests take.
std::string ColoursApart(const std::string& table, const std::string& work) {
  const std::string colours = "SELECT DISTINCT cor_codigo, ";
  return "SELECT cor_codigo, BIT_OR(lado) AS lados FROM (\n  " + colours + "1 AS lado FROM " +
         table + " WHERE cor_codigo <> ''\n  UNION ALL " + colours + "2 FROM " + work +
         " WHERE cor_codigo <> '') AS cores\n"
         "GROUP BY cor_codigo HAVING lados <> 3 ORDER BY cor_codigo";
}

// The temporary file the comparison could not make, in the words of the run.
Status SpoolFailure(const Status& failure) {
  return Status::Error("arquivo temporário da comparação (TMPDIR): " + failure.message());
}

std::string Text(const db::Row& row, size_t column) {
  return column < row.size() ? row[column].value_or("NULL") : "NULL";
}

// While it lives, kills the statement running on `db` once the run is stopped, or once
// `abandoned` is set. A stop kills the run's own statement and waits for its workers' to end: this
// one may go on for seconds.
class KillOnStop {
 public:
  explicit KillOnStop(db::Handle& db, const std::atomic<bool>* abandoned = nullptr) {
    // Started in the body, once the members it waits on are constructed.
    thread_ = std::thread([this, &db, abandoned] {
      std::unique_lock lock(mutex_);
      while (!cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return over_; })) {
        if (!db.interrupted() && !(abandoned && abandoned->load())) continue;
        if (uint64_t id = db.server_id(); id != 0) {
          (void)db.Sibling(std::chrono::seconds(5))
              ->Exec(Deadline::After(std::chrono::seconds(5)), "KILL QUERY " + std::to_string(id));
        }
        return;
      }
    });
  }
  ~KillOnStop() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool over_ = false;
  std::thread thread_;
};

}  // namespace

// The distinct colour codes of the rows merged on each side, as the bytes the server sent, so
// that a code that the column's collation would take for another still tells the sides apart.
// Neither a NULL nor the empty code is a colour to the grouping on the server.
class Comparison::ColourCodes {
 public:
  enum Side { kLive, kWork };

  void Add(Side side, const std::optional<std::string>& code) {
    if (given_up_ || !code || code->empty()) return;
    if (!codes_[side].insert(*code).second) return;
    if (++kept_ > kMostColoursKept) {
      given_up_ = true;
      codes_[kLive] = {};
      codes_[kWork] = {};
    }
  }

  // False too once there were too many to keep.
  bool Same() const { return !given_up_ && codes_[kLive] == codes_[kWork]; }

 private:
  std::unordered_set<std::string> codes_[2];
  size_t kept_ = 0;
  bool given_up_ = false;
};

Result<std::unique_ptr<Comparison>> Comparison::Start(const Deadline& ctx, db::Handle& db,
                                                      std::string table, std::string after,
                                                      stages::Stages& stages,
                                                      report::ChangeSink* rows,
                                                      const load::StoredDigests* stored) {
  Result<std::unique_ptr<BucketSpool>> spool = BucketSpool::Create();
  if (!spool.ok()) return SpoolFailure(spool.status());
  return std::unique_ptr<Comparison>(new Comparison(
      ctx, db, std::move(table), std::move(after), stages, std::move(spool.value()), rows, stored));
}

Comparison::Comparison(const Deadline& ctx, db::Handle& db, std::string table, std::string after,
                       stages::Stages& stages, std::unique_ptr<BucketSpool> spool,
                       report::ChangeSink* rows, const load::StoredDigests* stored)
    : ctx_(ctx),
      stages_(stages),
      table_(std::move(table)),
      work_(std::move(after)),
      db_(db.Worker()),
      live_db_(db.Worker()),
      live_(std::move(spool)),
      rows_(rows),
      stored_(stored) {
  GiveRoom(*db_);
  GiveRoom(*live_db_);
  // Only here is every member the reading writes (changes_ among them) constructed.
  reading_ = std::thread([this] { ReadLiveTable(); });
}

Comparison::~Comparison() {
  abandoned_.store(true);
  if (reading_.joinable()) reading_.join();
}

void Comparison::ReadLiveTable() {
  stages::Stages::Timer timed = stages_.Time("comparacao");
  const Clock::time_point start = Clock::now();
  KillOnStop stoppable(*live_db_, &abandoned_);
  if (abandoned_.load()) return;
  live_status_ =
      live_db_->QueryEach(ctx_, BucketStatement(table_, /*formulas=*/true), [&](db::Row&& row) {
        Result<BucketDigest> digest = BucketOf(row);
        return digest.ok() ? live_->Add(digest.value()) : digest.status();
      });
  if (live_status_.ok()) live_status_ = live_->Rewind();
  if (live_status_.ok()) {
    Result<std::optional<std::string>> colours =
        live_db_->QueryValue(ctx_, "SELECT COUNT(DISTINCT NULLIF(cor_codigo, '')) FROM " + table_);
    Result<uint64_t> count =
        colours.ok() ? db::WholeNumber(colours.value(), "a contagem das cores de " + table_)
                     : Result<uint64_t>(colours.status());
    live_status_ = count.status();
    if (count.ok()) changes_.colours_before = count.value();
  }
  // Only the history wants it: without it, the next run imports the delivery instead of skipping.
  if (live_status_.ok()) {
    Result<std::string> kept = ReadKeptFingerprint(ctx_, *live_db_, table_);
    if (kept.ok()) kept_live_ = kept.value();
  }
  live_db_->Close();
  live_time_ = Clock::now() - start;
}

Result<publish::RowCounts> Comparison::Compare() {
  if (reading_.joinable()) reading_.join();
  if (!live_status_.ok()) return live_status_;
  stages::Stages::Timer timed = stages_.Time("comparacao");
  const Clock::time_point start = Clock::now();
  KillOnStop stoppable(*db_);
  Result<BucketTally> buckets = CompareBuckets();
  if (!buckets.ok()) return buckets.status();
  bool same_colours = false;
  Result<publish::RowCounts> rows = CompareFormulas(buckets.value(), &same_colours);
  if (!rows.ok()) return rows;
  if (!same_colours) {
    colours_read_ = true;
    Status colours = CompareColours();
    if (!colours.ok()) return colours;
  }
  compare_time_ = live_time_ + (Clock::now() - start);
  return rows;
}

Result<BucketTally> Comparison::CompareBuckets() {
  BucketMerge merge(*live_, kMostBucketsPicked);
  // Each bucket passes here once on each side: the fingerprints cost no read.
  CatalogueFingerprint live, work;
  merge.OnEach([&](const BucketDigest& digest) { live.Add(digest); },
               [&](const BucketDigest& digest) { work.Add(digest); });
  Result<bool> stored = StoredSumsHold();
  if (!stored.ok()) return stored.status();
  Status read;
  if (stored.value()) {
    stored_->ForEach([&](std::string_view bucket, uint64_t rows, uint64_t sum, uint64_t sum_c) {
      if (read.ok()) read = merge.After(BucketDigest{std::string(bucket), rows, 0, 0, sum, sum_c});
    });
  } else {
    read = db_->QueryEach(ctx_, BucketStatement(work_, /*formulas=*/false), [&](db::Row&& row) {
      Result<BucketDigest> digest = BucketOf(row);
      return digest.ok() ? merge.After(digest.value()) : digest.status();
    });
  }
  if (!read.ok()) return read;
  Result<BucketTally> tally = merge.Finish();
  if (!tally.ok()) return tally;
  fingerprints_ = {live.Finish(), work.Finish(), kept_live_, ""};
  Result<std::string> kept = ReadKeptFingerprint(ctx_, *db_, work_);
  if (kept.ok()) fingerprints_.kept_work = kept.value();
  return tally;
}

Result<bool> Comparison::StoredSumsHold() {
  if (stored_ == nullptr || !stored_->whole()) return false;
  // The client's sums are of the rows it sent; the count tells that the table holds those alone.
  Result<std::optional<std::string>> count = db_->QueryValue(ctx_, "SELECT COUNT(*) FROM " + work_);
  if (!count.ok()) return count.status();
  Result<uint64_t> rows = db::WholeNumber(count.value(), "a contagem das linhas de " + work_);
  if (!rows.ok()) return rows.status();
  return rows.value() == stored_->rows();
}

Result<publish::RowCounts> Comparison::CompareFormulas(const BucketTally& buckets,
                                                       bool* same_colours) {
  ChangeTally tally(rows_);
  changes_.table = table_;
  const bool picked = !buckets.too_many;
  if (picked) {
    tally.Same(buckets.same_formulas, buckets.same_blank, buckets.same_rows,
               buckets.same_rows_without_id);
  }
  // Buckets that all agree hold the same colours too.
  *same_colours = picked && buckets.differing.empty();
  if (!picked || !buckets.differing.empty()) {
    // Only the buckets that differ are read, unless so many differ that a filter would cost
    // more than it saves; then every formula is met here, the same ones included. A colour
    // that only one table has is on a row of a bucket that differs: when the rows picked hold
    // the same colours on both sides, there is none. When every row is read, its colours are
    // too many to keep.
    const std::string where = picked ? InBuckets(buckets.differing) : "";
    ColourCodes colours;
    Status read = MergeRows(where, tally, picked ? &colours : nullptr);
    if (!read.ok()) return read;
    *same_colours = picked && colours.Same();
  }
  tally.Finish(&changes_);
  return publish::RowCounts{buckets.rows_before, buckets.rows_after};
}

Status Comparison::MergeRows(const std::string& where, ChangeTally& tally, ColourCodes* colours) {
  auto seen = [colours](ColourCodes::Side side, const db::Row& row) {
    if (colours && row.size() > kColourColumn) colours->Add(side, row[kColourColumn]);
  };
  Result<std::unique_ptr<RowSpool>> spool = RowSpool::Create();
  if (!spool.ok()) return SpoolFailure(spool.status());
  RowSpool& before = *spool.value();
  FormulaRow read_row;
  Status read = db_->QueryEach(ctx_, RowStatement(table_, where), [&](db::Row&& row) {
    seen(ColourCodes::kLive, row);
    Status taken = RowOf(std::move(row), &read_row);
    return taken.ok() ? before.Add(read_row) : taken;
  });
  if (read.ok()) read = before.Rewind();
  if (!read.ok()) return read;
  FormulaMerge merge(before,
                     [&](const std::string& id, const std::vector<FormulaRow>& was,
                         const std::vector<FormulaRow>& is) { return tally.Visit(id, was, is); });
  read = db_->QueryEach(ctx_, RowStatement(work_, where), [&](db::Row&& row) {
    seen(ColourCodes::kWork, row);
    FormulaRow formula_row;
    Status taken = RowOf(std::move(row), &formula_row);
    return taken.ok() ? merge.After(std::move(formula_row)) : taken;
  });
  if (read.ok()) read = merge.Finish();
  return read;
}

Status Comparison::CompareColours() {
  report::Changes& c = changes_;
  return db_->QueryEach(ctx_, ColoursApart(table_, work_), [&](db::Row&& row) {
    Status shaped = db::Columns(row, 2, "as cores de " + table_);
    if (!shaped.ok()) return shaped;
    const bool removed = Text(row, 1) == "1";
    uint64_t& count = removed ? c.colours_removed : c.colours_added;
    std::vector<std::string>& examples =
        removed ? c.colours_removed_examples : c.colours_added_examples;
    ++count;
    if (examples.size() < report::kExamples && (removed || !c.live_empty)) {
      examples.push_back(Text(row, 0));
    }
    std::vector<std::string>& listed =
        removed ? c.colours_removed_listed : c.colours_added_listed;
    if (listed.size() < report::kListedColours) listed.push_back(Text(row, 0));
    return Status();
  });
}

report::Changes Comparison::Finish(unsigned removal_limit) {
  changes_.removal_limit = removal_limit;
  changes_.seconds = compare_time_.count();
  return changes_;
}

}  // namespace dosacor::compare
