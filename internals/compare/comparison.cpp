#include "internals/compare/comparison.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "pkg/db/answer.h"
#include "pkg/sql/quote.h"

namespace dosacor::loader {
namespace {

using Clock = std::chrono::steady_clock;

// The server's default (16 MiB) would move the grouping of a large catalogue to disk halfway,
// which costs more than all the rest of the comparison. The memory is taken as the grouping grows,
// about 100 bytes per formula: 1 GiB is a ceiling, not what is used.
std::string WithRoomToGroup(const std::string& statement) {
  return "SET STATEMENT tmp_table_size = 1073741824, max_heap_table_size = 1073741824 FOR " +
         statement;
}

// The colours only one of `table` (bit 1) and `work` (bit 2) has, in the order of the column's
// collation, under which colours are compared, each with the bit of its table. The work table may
// still lack its key: its colours are then read whole, beside the key build, in a fraction of the
// time the digests take.
std::string ColoursApart(const std::string& table, const std::string& work) {
  const std::string colours = "SELECT DISTINCT cor_codigo, ";
  return WithRoomToGroup("SELECT cor_codigo, BIT_OR(lado) AS lados FROM (\n  " + colours +
                         "1 AS lado FROM " + table + " WHERE cor_codigo IS NOT NULL\n  UNION ALL " +
                         colours + "2 FROM " + work +
                         " WHERE cor_codigo IS NOT NULL) AS cores\n"
                         "GROUP BY cor_codigo HAVING lados <> 3 ORDER BY cor_codigo");
}

std::string Text(const db::Row& row, size_t column) { return row.at(column).value_or("NULL"); }

// The rows of some formulas of one table, by id, and the formulas' keys.
struct FormulaRows {
  std::map<std::string, std::vector<RecipeRow>> rows;
  std::map<std::string, report::FormulaKey> keys;
};

// The rows of the formulas `ids` in `table`; the client's error.
Result<FormulaRows> ReadFormulas(const Deadline& ctx, db::Handle& db, const std::string& table,
                                 const std::vector<std::string>& ids) {
  FormulaRows formulas;
  if (ids.empty()) return formulas;
  std::string list;
  for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + sql::Literal(id);
  Result<std::vector<db::Row>> rows = db.QueryRows(
      ctx,
      "SELECT id, cor_codigo, produto, base, capacidade, corante, mls, colecao, cor_nome, "
      "embalagem FROM " +
          table + " WHERE id IN (" + list + ")");
  if (!rows.ok()) return rows.status();
  for (const db::Row& row : rows.value()) {
    formulas.keys[Text(row, 0)] = {Text(row, 1), Text(row, 2), Text(row, 3), Text(row, 4)};
    formulas.rows[Text(row, 0)].push_back(
        {Text(row, 5), Text(row, 6), Text(row, 7), Text(row, 8), Text(row, 9)});
  }
  return formulas;
}

// The examples of `ids`, in the order of their keys: with what changed when both `before` and
// `after` are given, else with the key of the one given only.
std::vector<report::FormulaExample> Examples(const std::vector<std::string>& ids,
                                             const FormulaRows* before, const FormulaRows* after) {
  static const std::vector<RecipeRow> kNone;
  std::vector<report::FormulaExample> examples;
  for (const std::string& id : ids) {
    const FormulaRows& side = after ? *after : *before;
    auto key = side.keys.find(id);
    if (key == side.keys.end()) continue;
    if (!before || !after) {
      examples.push_back({key->second, {}, {}});
      continue;
    }
    auto was = before->rows.find(id);
    examples.push_back(ChangedFormula(key->second, was == before->rows.end() ? kNone : was->second,
                                      after->rows.at(id)));
  }
  std::sort(examples.begin(), examples.end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
  return examples;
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

report::FormulaExample ChangedFormula(const report::FormulaKey& key,
                                      const std::vector<RecipeRow>& before,
                                      const std::vector<RecipeRow>& after) {
  report::FormulaExample example{key, {}, {}};
  std::map<std::string, report::AmountChange> amounts;
  for (const RecipeRow& row : before) amounts[row.colourant].before.push_back(row.amount);
  for (const RecipeRow& row : after) amounts[row.colourant].after.push_back(row.amount);
  for (auto& [colourant, change] : amounts) {
    std::sort(change.before.begin(), change.before.end());
    std::sort(change.after.begin(), change.after.end());
    if (change.before == change.after) continue;
    change.colourant = colourant;
    example.amounts.push_back(change);
  }
  const std::pair<const char*, std::string RecipeRow::*> fields[] = {
      {"colecao", &RecipeRow::collection},
      {"cor_nome", &RecipeRow::colour_name},
      {"embalagem", &RecipeRow::package}};
  for (const auto& named : fields) {
    // Not a structured binding: clang's lambdas cannot capture one.
    const std::string RecipeRow::*field = named.second;
    auto values = [&](const std::vector<RecipeRow>& rows) {
      std::set<std::string> seen;
      for (const RecipeRow& row : rows) seen.insert(row.*field);
      std::string joined;
      for (const std::string& value : seen) joined += (joined.empty() ? "" : " / ") + value;
      return joined;
    };
    const std::string was = values(before), is = values(after);
    if (was != is) example.fields.push_back({named.first, was, is});
  }
  return example;
}

Result<std::unique_ptr<Comparison>> Comparison::Start(const SafeReload& reload) {
  Result<std::unique_ptr<DigestSpool>> spool = DigestSpool::Create();
  if (!spool.ok()) {
    return Status::Error("arquivo temporário da comparação (TMPDIR): " + spool.status().message());
  }
  return std::unique_ptr<Comparison>(new Comparison(reload, std::move(spool.value())));
}

Comparison::Comparison(const SafeReload& reload, std::unique_ptr<DigestSpool> spool)
    : ctx_(reload.ctx()),
      table_(reload.table()),
      work_(reload.work_table()),
      db_(reload.db().Worker()),
      live_db_(reload.db().Worker()),
      live_(std::move(spool)) {
  // Only here is every member the reading writes (changes_ among them) constructed.
  reading_ = std::thread([this] { ReadLiveTable(); });
}

Comparison::~Comparison() {
  abandoned_.store(true);
  if (reading_.joinable()) reading_.join();
}

void Comparison::ReadLiveTable() {
  const Clock::time_point start = Clock::now();
  KillOnStop stoppable(*live_db_, &abandoned_);
  if (abandoned_.load()) return;
  live_status_ =
      live_db_->QueryEach(ctx_, WithRoomToGroup(DigestStatement(table_)), [this](db::Row&& row) {
        Result<FormulaDigest> digest = DigestOfRow(row);
        if (!digest.ok()) return digest.status();
        return live_->Add(digest.value());
      });
  if (live_status_.ok()) live_status_ = live_->Rewind();
  if (live_status_.ok()) {
    Result<std::optional<std::string>> colours =
        live_db_->QueryValue(ctx_, "SELECT COUNT(DISTINCT cor_codigo) FROM " + table_);
    Result<uint64_t> count =
        colours.ok() ? db::WholeNumber(colours.value(), "a contagem das cores de " + table_)
                     : Result<uint64_t>(colours.status());
    live_status_ = count.status();
    if (count.ok()) changes_.colours_before = count.value();
  }
  live_db_->Close();
  live_time_ = Clock::now() - start;
}

Result<RowCounts> Comparison::Compare() {
  if (reading_.joinable()) reading_.join();
  if (!live_status_.ok()) return live_status_;
  const Clock::time_point start = Clock::now();
  KillOnStop stoppable(*db_);
  Result<RowCounts> rows = CompareFormulas();
  if (!rows.ok()) return rows;
  Status colours = CompareColours();
  if (!colours.ok()) return colours;
  compare_time_ = live_time_ + (Clock::now() - start);
  return rows;
}

Result<RowCounts> Comparison::CompareFormulas() {
  DigestMerge merge(*live_, report::kExamples);
  Status read = db_->QueryEach(ctx_, WithRoomToGroup(DigestStatement(work_)), [&](db::Row&& row) {
    Result<FormulaDigest> digest = DigestOfRow(row);
    if (!digest.ok()) return digest.status();
    return merge.After(digest.value());
  });
  if (!read.ok()) return read;
  Result<DigestTally> merged = merge.Finish();
  if (!merged.ok()) return merged.status();
  const DigestTally& tally = merged.value();
  report::Changes& c = changes_;
  c.table = table_;
  c.unchanged = tally.unchanged;
  c.changed = tally.both - tally.unchanged;
  c.added = tally.after - tally.both;
  c.removed = tally.before - tally.both;
  c.rows_without_id_before = tally.rows_without_id_before;
  c.rows_without_id = tally.rows_without_id_after;
  const RowCounts rows{tally.rows_before, tally.rows_after};
  c.live_empty = rows.table == 0;
  if (!c.live_empty) {
    std::vector<std::string> old_ids = tally.removed, new_ids = tally.added;
    old_ids.insert(old_ids.end(), tally.changed.begin(), tally.changed.end());
    new_ids.insert(new_ids.end(), tally.changed.begin(), tally.changed.end());
    Result<FormulaRows> was = ReadFormulas(ctx_, *db_, table_, old_ids);
    if (!was.ok()) return was.status();
    Result<FormulaRows> is = ReadFormulas(ctx_, *db_, work_, new_ids);
    if (!is.ok()) return is.status();
    c.added_examples = Examples(tally.added, nullptr, &is.value());
    c.removed_examples = Examples(tally.removed, &was.value(), nullptr);
    c.changed_examples = Examples(tally.changed, &was.value(), &is.value());
  }
  return rows;
}

Status Comparison::CompareColours() {
  report::Changes& c = changes_;
  return db_->QueryEach(ctx_, ColoursApart(table_, work_), [&](db::Row&& row) {
    const bool removed = Text(row, 1) == "1";
    uint64_t& count = removed ? c.colours_removed : c.colours_added;
    std::vector<std::string>& examples =
        removed ? c.colours_removed_examples : c.colours_added_examples;
    ++count;
    if (examples.size() < report::kExamples && (removed || !c.live_empty)) {
      examples.push_back(Text(row, 0));
    }
    return Status();
  });
}

report::Changes Comparison::Finish(unsigned removal_limit) {
  changes_.removal_limit = removal_limit;
  changes_.seconds = compare_time_.count();
  return changes_;
}

}  // namespace dosacor::loader
