#include "internals/publish/reload.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "internals/publish/key_build.h"
#include "pkg/db/answer.h"
#include "pkg/logging/logging.h"
#include "pkg/plural/plural.h"
#include "pkg/sql/must_exec.h"

namespace dosacor::publish {
namespace {

// The two counts of a "SELECT (SELECT COUNT(*) …), (SELECT COUNT(*) …)", checked.
Result<RowCounts> Counts(const std::vector<db::Row>& rows, const std::string& what) {
  Result<db::Row> row = db::OnlyRow(rows, 2, what);
  if (!row.ok()) return row.status();
  Result<uint64_t> table = db::WholeNumber(row.value()[0], what);
  if (!table.ok()) return table.status();
  Result<uint64_t> work = db::WholeNumber(row.value()[1], what);
  if (!work.ok()) return work.status();
  return RowCounts{table.value(), work.value()};
}

// The run's own clean-up must not depend on its deadline, which may be what ended the run.
constexpr auto kCleanupTimeout = std::chrono::seconds(10);

}  // namespace

void EnsureBrandTable(SafeReload& reload) {
  if (TableExists(reload.ctx(), reload.db(), reload.table())) return;
  sql::MustExec(reload.ctx(), reload.db(),
                WithRowKey(reload.rules(), CreateFormulaTable(reload.table())));
  reload.TableCreated();
  if (reload.options().validate) reload.DropWithWorkTable(reload.table());
}

SafeReload::SafeReload(const Deadline& ctx, db::Handle& db, report::Events& report,
                       std::string table, std::string brand, const options::RunOptions& options)
    : ctx_(ctx),
      db_(&db),
      stages_(&report.stages()),
      options_(options),
      keep_previous_(options.keep_previous),
      table_(std::move(table)),
      old_(table_ + "_anterior"),
      discard_(table_ + "_descarte"),
      claim_(db, table_, std::move(brand)),
      work_(table_),
      publisher_(report, table_, options.swap_wait) {}

SafeReload::~SafeReload() {
  if (!owner_.is) return;
  // An interrupted handle runs nothing: the stop that interrupted it carries the plan out.
  if (record_ && db_->interrupted()) return;
  ctx_ = Deadline::After(kCleanupTimeout);
  undo::DropAndRelease(ctx_, *db_, Plan());
  claim_.Close(ctx_);
  if (record_ && !db_->interrupted()) record_->Done();
}

undo::Plan SafeReload::Plan() const {
  undo::Plan plan;
  if (!swapped_) {
    plan.drop.push_back(work_.name());
  } else if (!after_swap_) {
    // What the swap itself would still have dropped; a previous catalogue that may still hold
    // triggers not yet made again on the table stays.
    plan.drop.push_back(discard_);
    if (!keep_previous_ && !moving_triggers_) plan.drop.push_back(old_);
  }
  plan.drop.insert(plan.drop.end(), also_dropped_.begin(), also_dropped_.end());
  claim_.AddTo(plan);
  plan.swapped = swapped_;
  plan.moving_triggers = moving_triggers_;
  return plan;
}

void SafeReload::Publish() const {
  if (record_) record_->Set(Plan());
}

Result<SafeReload> SafeReload::Begin(const Deadline& ctx, db::Handle& db, report::Events& report,
                                     std::string table, std::string brand,
                                     const options::RunOptions& options, undo::Record* record) {
  SafeReload reload(ctx, db, report, std::move(table), std::move(brand), options);
  reload.record_ = record;
  if (!reload.claim_.TakeLock(ctx)) return reload.BusyError();
  reload.Publish();
  // Checked once the lock is ours, so that no run of ours is half-way through its own names.
  Status owned = CheckOwnedTables(ctx, db, reload.OwnedNames());
  if (!owned.ok()) return owned;
  reload.rules_ = ReadServerRules(ctx, db);
  if (reload.rules_.galera) {
    if (!reload.claim_.TakeLease(ctx, db, options.claim_expiry)) return reload.BusyError();
    reload.Publish();
  }
  // Triggers the account could not carry over would be lost at the swap: say so before anything
  // changes.
  Status rights = reload.publisher_.CheckTriggers(ctx, db);
  if (!rights.ok()) return rights;
  return reload;
}

void SafeReload::PrepareWorkTable() {
  work_.Prepare(ctx_, *db_, rules_);
  Publish();
}

void SafeReload::DropLeftOvers() { work_.DropLeftOvers(ctx_, *db_); }

Result<bool> SafeReload::Hold() {
  Result<bool> held = claim_.Hold(ctx_);
  // A lock taken again is held by another connection of ours.
  if (held.ok() && held.value()) Publish();
  return held;
}

void SafeReload::DropWithWorkTable(std::string table) {
  also_dropped_.push_back(std::move(table));
  Publish();
}

void SafeReload::ReplaceAtSwap(std::string replacement, std::string place) {
  // Before the swap the replacement goes; after it, what it replaced, under the replacement's
  // name with "_descarte": dropping both covers either moment.
  also_dropped_.push_back(replacement + "_descarte");
  also_dropped_.push_back(replacement);
  replaced_.push_back({std::move(replacement), std::move(place)});
  Publish();
}

OwnedTables SafeReload::OwnedNames() const {
  return {{kLockTable, kLeaseTable, old_, discard_, table_ + "_troca", table_ + "_carga"},
          {table_ + "_carga_"}};
}

Status SafeReload::Ready(std::optional<uint64_t> expected_rows, uint64_t* rows_before,
                         const RowCounter& counter) {
  Status ours = claim_.StillOurs(ctx_, *db_);
  if (!ours.ok()) return ours;
  if (expected_rows || rows_before) {
    // The server builds the keys on one processor: the counting goes on beside it, on a
    // connection of its own, where it costs next to nothing, once the build is under way. The
    // loads are over, so the count is the one the swap would see.
    // A Galera node aborts whatever reads a table while a key is added to it (the change runs in
    // total order on every node), so there the count waits for the keys.
    const bool galera = rules_.galera;
    std::unique_ptr<db::Handle> worker = galera ? nullptr : db_->Worker();
    const RowCounter count = counter ? counter : [&] { return CountRows(worker ? *worker : *db_); };
    std::optional<Result<RowCounts>> counted;
    std::optional<stages::Stages::Timer> waited;
    if (galera) {
      AddKeys();
      counted = count();
    } else {
      const uint64_t builder = db_->server_id();
      BuildOver built;
      std::thread beside([&] {
        AwaitKeyBuild(ctx_, *worker, builder, built);
        counted = count();
      });
      // Also when the build aborts the run: the counting then stops waiting for it.
      struct Joined {
        std::thread& thread;
        BuildOver& built;
        ~Joined() {
          built.Set();
          thread.join();
        }
      } joined{beside, built};
      AddKeys();
      // What the comparison still has to do once the keys are built is the run's wait for it.
      if (counter) waited.emplace(stages_->Time("comparacao_espera"));
    }
    waited.reset();
    if (!counted->ok()) logging::Abort(counted->status());
    const RowCounts& counts = counted->value();
    if (rows_before) *rows_before = counts.table;
    rows_before_ = counts.table;
    if (expected_rows && counts.work != *expected_rows) {
      logging::Abort("a nova carga de " + table_ + " tem " +
                     plural::Count(counts.work, "linha", "linhas") +
                     ", mas esta importação gravou " + std::to_string(*expected_rows) +
                     ": outra importação da " + claim_.brand() +
                     " mexeu nela ao mesmo tempo; nada foi trocado e as fórmulas anteriores "
                     "foram mantidas");
    }
  } else {
    AddKeys();
  }
  {
    stages::Stages::Timer analysing = stages_->Time("analyze");
    work_.Analyze(ctx_, *db_);
  }
  ready_ = true;
  return Status();
}

void SafeReload::AddKeys() {
  stages::Stages::Timer building = stages_->Time("chaves");
  work_.AddKeys(ctx_, *db_);
}

Status SafeReload::Swap() {
  if (!ready_) logging::Abort("a troca de " + table_ + " veio antes de a tabela nova estar pronta");
  Status ours = claim_.StillOurs(ctx_, *db_);
  if (!ours.ok()) return ours;
  // The catalogue being replaced becomes the previous one, and the one before it goes, in the
  // same step.
  const bool had_previous = TableExists(ctx_, *db_, old_);
  // The run's other tables take their places in the same step, so that they never show another
  // run's rows beside this one's catalogue.
  std::string others;
  for (const Replaced& r : replaced_) {
    if (TableExists(ctx_, *db_, r.place)) others += ", " + r.place + " TO " + r.table + "_descarte";
    others += ", " + r.table + " TO " + r.place;
  }
  const std::string& work = work_.name();
  if (created_ || (rows_before_ == 0 && !had_previous)) {
    // No catalogue to keep: a revert would otherwise put an empty table back in the stores' way.
    return Exchange(table_ + " TO " + discard_ + ", " + work + " TO " + table_ + others,
                    "a troca de " + table_, "as fórmulas anteriores foram mantidas",
                    /*discard=*/true);
  }
  return Exchange((had_previous ? old_ + " TO " + discard_ + ", " : "") + table_ + " TO " + old_ +
                      ", " + work + " TO " + table_ + others,
                  "a troca de " + table_, "as fórmulas anteriores foram mantidas", had_previous);
}

Result<RowCounts> SafeReload::CountRows(db::Handle& on) const {
  Result<std::vector<db::Row>> rows =
      on.QueryRows(ctx_, "SELECT (SELECT COUNT(*) FROM " + table_ + "), (SELECT COUNT(*) FROM " +
                             work_.name() + ")");
  if (!rows.ok()) return rows.status();
  return Counts(rows.value(), "a contagem de " + table_ + " e " + work_.name());
}

Result<RowCounts> SafeReload::PreviousRows() {
  Status ours = claim_.StillOurs(ctx_, *db_);
  if (!ours.ok()) return ours;
  if (!TableExists(ctx_, *db_, old_) || !TableExists(ctx_, *db_, table_)) {
    return Status::Limit("não há fórmulas anteriores da " + claim_.brand() +
                         " para restaurar: a tabela " + old_ + " não existe; nada foi mudado");
  }
  Result<std::vector<db::Row>> counts = db_->QueryRows(
      ctx_, "SELECT (SELECT COUNT(*) FROM " + table_ + "), (SELECT COUNT(*) FROM " + old_ + ")");
  if (!counts.ok()) logging::Abort(counts.status());
  return Counts(counts.value(), "a contagem de " + table_ + " e " + old_);
}

Status SafeReload::Revert(uint64_t* rows_before, uint64_t* rows_after) {
  Result<RowCounts> counts = PreviousRows();
  if (!counts.ok()) return counts.status();
  *rows_before = counts.value().table;
  *rows_after = counts.value().work;
  // Both catalogues stay: a second revert is the way back.
  keep_previous_ = true;
  const std::string spare = table_ + "_troca";
  sql::MustExec(ctx_, *db_, "DROP TABLE IF EXISTS " + spare);
  return Exchange(
      table_ + " TO " + spare + ", " + old_ + " TO " + table_ + ", " + spare + " TO " + old_,
      "a reversão de " + table_, "as fórmulas atuais foram mantidas", /*discard=*/false);
}

Status SafeReload::Exchange(const std::string& renames, const std::string& what,
                            const std::string& kept, bool discard) {
  Status exchanged = publisher_.Exchange(ctx_, *db_, renames, what, kept, claim_.connection_id(),
                                         [this](bool moving_triggers) {
                                           swapped_ = true;
                                           moving_triggers_ = moving_triggers;
                                           Publish();
                                         });
  if (!exchanged.ok()) return exchanged;
  if (discard) publisher_.DropAfterSwap(ctx_, *db_, discard_);
  // A swap that kept no catalogue may have no previous one to drop.
  if (!keep_previous_ && TableExists(ctx_, *db_, old_)) publisher_.DropAfterSwap(ctx_, *db_, old_);
  claim_.Release(ctx_, *db_);
  after_swap_ = true;
  Publish();
  return Status();
}

}  // namespace dosacor::publish
