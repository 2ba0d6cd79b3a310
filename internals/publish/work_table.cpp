#include "internals/publish/work_table.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "internals/publish/deferred_keys.h"
#include "internals/publish/key_build.h"
#include "internals/publish/metadata_wait.h"
#include "internals/publish/owned_tables.h"
#include "internals/publish/server_rules.h"
#include "internals/publish/triggers.h"
#include "internals/report/report.h"
#include "pkg/db/answer.h"
#include "pkg/logging/logging.h"
#include "pkg/plural/plural.h"
#include "pkg/sql/must_exec.h"
#include "pkg/sql/quote.h"

namespace dosacor::loader {
namespace {

constexpr char kLeaseTable[] = "dosacor_bloqueio";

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

// Each run fills a work table of its own name, and only its own: the table the swap renames into
// place is then the one this run created and filled, whatever another run did meanwhile (a run
// through another Galera node that took over a claim this one let lapse, a run that took the
// lock while this one had lost its connection). Another run can at most drop it, as a left-over,
// and the swap then fails instead of putting in rows that are not this run's.
std::string WorkTableOf(const std::string& table) { return UnguessableName(table + "_carga_"); }

}  // namespace

std::string CreateFormulaTable(std::string_view table) {
  return "CREATE TABLE IF NOT EXISTS " + std::string(table) +
         " (\n"
         "  colecao VARCHAR(60),\n"
         "  cor_codigo VARCHAR(40),\n"
         "  cor_nome VARCHAR(200),\n"
         "  produto VARCHAR(200),\n"
         "  base VARCHAR(10),\n"
         "  embalagem VARCHAR(40),\n"
         "  capacidade INT,\n"
         "  corante VARCHAR(40),\n"
         "  mls DECIMAL(10,2),\n"
         "  id CHAR(36),\n"
         "  KEY idx_cor_codigo (cor_codigo),\n"
         "  KEY idx_produto (produto),\n"
         "  KEY idx_prod_base_cap (produto, base, capacidade)\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=latin1;";
}

void EnsureBrandTable(SafeReload& reload) {
  if (TableExists(reload.ctx(), reload.db(), reload.table())) return;
  sql::MustExec(reload.ctx(), reload.db(),
                WithRowKey(reload.rules(), CreateFormulaTable(reload.table())));
  reload.TableCreated();
  if (reload.options().validate) reload.DropWithWorkTable(reload.table());
}

SafeReload::SafeReload(const Deadline& ctx, db::Handle& db, report::Report& report,
                       std::string table, std::string brand, const RunOptions& options)
    : ctx_(ctx),
      db_(&db),
      report_(&report),
      options_(options),
      keep_previous_(options.keep_previous),
      table_(std::move(table)),
      work_(WorkTableOf(table_)),
      old_(table_ + "_anterior"),
      discard_(table_ + "_descarte"),
      brand_(std::move(brand)),
      lock_(db.Worker(), table_) {}

SafeReload::SafeReload(SafeReload&& other) noexcept
    : ctx_(other.ctx_),
      db_(other.db_),
      report_(other.report_),
      record_(other.record_),
      options_(other.options_),
      rules_(other.rules_),
      keep_previous_(other.keep_previous_),
      table_(std::move(other.table_)),
      work_(std::move(other.work_)),
      old_(std::move(other.old_)),
      discard_(std::move(other.discard_)),
      brand_(std::move(other.brand_)),
      owner_(std::exchange(other.owner_, false)),
      prepared_(other.prepared_),
      swapped_(other.swapped_),
      ready_(other.ready_),
      created_(other.created_),
      rows_before_(other.rows_before_),
      lock_(std::move(other.lock_)),
      keys_(std::move(other.keys_)),
      also_dropped_(std::move(other.also_dropped_)),
      replaced_(std::move(other.replaced_)),
      lease_(std::move(other.lease_)) {
  other.lease_.reset();
}

SafeReload::~SafeReload() {
  if (!owner_) return;
  ctx_ = Deadline::After(kCleanupTimeout);
  if (prepared_ && !swapped_) (void)db_->Exec(ctx_, "DROP TABLE IF EXISTS " + work_);
  for (const std::string& table : also_dropped_) {
    (void)db_->Exec(ctx_, "DROP TABLE IF EXISTS " + table);
  }
  lock_.Release(ctx_);
  if (lease_) lease_->Release(ctx_, *db_);
  // An interrupted handle ran none of the above: the stop undoes the reload from this record. A
  // swapped reload stays on record too, so that a late stop does not claim the old rows stayed.
  if (record_ && !swapped_ && !db_->interrupted()) record_->Clear();
}

Result<SafeReload> SafeReload::Begin(const Deadline& ctx, db::Handle& db, report::Report& report,
                                     std::string table, std::string brand,
                                     const RunOptions& options, ReloadRecord* record) {
  SafeReload reload(ctx, db, report, std::move(table), std::move(brand), options);
  reload.record_ = record;
  Result<bool> locked = reload.lock_.Take(ctx);
  if (!locked.ok()) logging::Abort(locked.status());
  if (!locked.value()) return reload.BusyError();
  reload.Publish();
  // Checked once the lock is ours, so that no run of ours is half-way through its own names.
  Status owned = CheckOwnedTables(ctx, db, reload.OwnedNames());
  if (!owned.ok()) return owned;
  reload.rules_ = ReadServerRules(ctx, db);
  if (reload.rules_.galera) {
    if (!TableExists(ctx, db, kLeaseTable)) sql::MustExec(ctx, db, Lease::CreateTable());
    Result<std::optional<Lease>> lease = Lease::Take(ctx, db, reload.table_, options.claim_expiry);
    if (!lease.ok()) logging::Abort(lease.status());
    if (!lease.value()) return reload.BusyError();
    reload.lease_ = std::move(lease.value());
    reload.Publish();
  }
  // Triggers the account could not carry over would be lost at the swap: say so before anything
  // changes.
  Result<TableTriggers> triggers = TableTriggers::Read(ctx, db, reload.table_);
  if (!triggers.ok()) logging::Abort(triggers.status());
  Status rights = triggers.value().CheckRights(ctx, db);
  if (!rights.ok()) return rights;
  return reload;
}

void SafeReload::PrepareWorkTable() {
  DropLeftOvers();
  // A server that demands primary keys refuses a copy of a table without one: the work table then
  // takes the formula layout with the invisible key, and the swap replaces the table by it.
  // Such a server (Galera's REQUIRED_PRIMARY_KEY) also refuses CREATE TABLE … LIKE whatever the
  // table has, so the copy is made from the table's own creation statement.
  if (!rules_.primary_key_required) {
    sql::MustExec(ctx_, *db_, "CREATE TABLE " + work_ + " LIKE " + table_);
  } else if (!HasPrimaryKey(ctx_, *db_, table_)) {
    sql::MustExec(ctx_, *db_, WithRowKey(rules_, CreateFormulaTable(work_)));
  } else {
    Result<std::vector<db::Row>> shown = db_->QueryRows(ctx_, "SHOW CREATE TABLE " + table_);
    if (!shown.ok()) logging::Abort(shown.status());
    Result<db::Row> row = db::OnlyRow(shown.value(), 2, "SHOW CREATE TABLE " + table_);
    if (!row.ok()) logging::Abort(row.status());
    std::string create = row.value()[1].value_or("");
    const std::string head = "CREATE TABLE `" + table_ + "`";
    if (create.rfind(head, 0) != 0) logging::Abort("SHOW CREATE TABLE " + table_ + ": " + create);
    sql::MustExec(ctx_, *db_, "CREATE TABLE `" + work_ + "`" + create.substr(head.size()));
  }
  prepared_ = true;
  Publish();
  Result<DeferredKeys> keys = DeferredKeys::Read(ctx_, *db_, work_);
  if (!keys.ok()) logging::Abort(keys.status());
  keys_ = std::move(keys.value());
  if (!keys_.empty()) sql::MustExec(ctx_, *db_, keys_.DropStatement(work_));
}

Result<bool> SafeReload::Hold() {
  Result<bool> held = lock_.Hold(ctx_);
  if (held.ok() && held.value()) Publish();
  return held;
}

Status SafeReload::StillOurs() {
  Result<bool> held = Hold();
  if (!held.ok()) logging::Abort(held.status());
  if (!held.value()) return BusyError();
  if (lease_) {
    Result<bool> ours = lease_->StillOurs(ctx_, *db_);
    if (!ours.ok()) logging::Abort(ours.status());
    if (!ours.value()) return BusyError();
  }
  return Status();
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

Status SafeReload::Swap(std::optional<uint64_t> expected_rows, uint64_t* rows_before) {
  Status ready = ready_ ? StillOurs() : Ready(expected_rows, rows_before);
  if (!ready.ok()) return ready;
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
  if (created_ || (rows_before_ == 0 && !had_previous)) {
    // No catalogue to keep: a revert would otherwise put an empty table back in the stores' way.
    return Exchange(table_ + " TO " + discard_ + ", " + work_ + " TO " + table_ + others,
                    "a troca de " + table_, "as fórmulas anteriores foram mantidas",
                    /*discard=*/true);
  }
  return Exchange((had_previous ? old_ + " TO " + discard_ + ", " : "") + table_ + " TO " + old_ +
                      ", " + work_ + " TO " + table_ + others,
                  "a troca de " + table_, "as fórmulas anteriores foram mantidas", had_previous);
}

Status SafeReload::Ready(std::optional<uint64_t> expected_rows, uint64_t* rows_before,
                         const RowCounter& counter) {
  Status ours = StillOurs();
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
      if (counter) waited.emplace(report_->stages().Time("comparacao_espera"));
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
                     ": outra importação da " + brand_ +
                     " mexeu nela ao mesmo tempo; nada foi trocado e as fórmulas anteriores "
                     "foram mantidas");
    }
  } else {
    AddKeys();
  }
  // The stores' first queries on the new catalogue plan on its own statistics.
  stages::Stages::Timer analysing = report_->stages().Time("analyze");
  Result<std::vector<db::Row>> analyzed = db_->QueryRows(ctx_, "ANALYZE TABLE " + work_);
  if (!analyzed.ok()) logging::Abort(analyzed.status());
  analysing.Stop();
  ready_ = true;
  return Status();
}

Result<RowCounts> SafeReload::CountRows(db::Handle& on) const {
  Result<std::vector<db::Row>> rows = on.QueryRows(
      ctx_, "SELECT (SELECT COUNT(*) FROM " + table_ + "), (SELECT COUNT(*) FROM " + work_ + ")");
  if (!rows.ok()) return rows.status();
  return Counts(rows.value(), "a contagem de " + table_ + " e " + work_);
}

Result<RowCounts> SafeReload::PreviousRows() {
  Status ours = StillOurs();
  if (!ours.ok()) return ours;
  if (!TableExists(ctx_, *db_, old_) || !TableExists(ctx_, *db_, table_)) {
    return Status::Limit("não há fórmulas anteriores da " + brand_ + " para restaurar: a tabela " +
                         old_ + " não existe; nada foi mudado");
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
  Result<TableTriggers> triggers = TableTriggers::Read(ctx_, *db_, table_);
  if (!triggers.ok()) logging::Abort(triggers.status());
  Status rights = triggers.value().CheckRights(ctx_, *db_);
  if (!rights.ok()) return rights;
  MetadataWait wait(*report_, table_, options_.swap_wait, {lock_.connection_id()});
  Status renamed = wait.Run(ctx_, *db_, "RENAME TABLE " + renames);
  if (wait.ran_out()) {
    return Status::Busy(what + " " + wait.BudgetError() + "; nada foi trocado e " + kept);
  }
  if (!renamed.ok()) logging::Abort(renamed);
  swapped_ = true;
  moving_triggers_ = !triggers.value().empty();
  Publish();
  Status moved = triggers.value().MoveBack(ctx_, *db_, wait);
  if (moving_triggers_) {
    moving_triggers_ = false;
    Publish();
  }
  if (!moved.ok()) {
    logging::Abort(Status::Wrap(
        "os gatilhos de " + table_ + " ficaram em " + old_ + " e não foram recriados na tabela: ",
        moved));
  }
  if (!triggers.value().empty()) report_->TriggersKept(table_, triggers.value().names());
  if (discard) DropAfterSwap(discard_);
  // A swap that kept no catalogue may have no previous one to drop.
  if (!keep_previous_ && TableExists(ctx_, *db_, old_)) DropAfterSwap(old_);
  lock_.Release(ctx_);
  if (lease_) lease_->Release(ctx_, *db_);
  lease_.reset();
  return Status();
}

void SafeReload::DropAfterSwap(const std::string& table) {
  Status dropped = db_->Exec(ctx_, "DROP TABLE " + table);
  if (dropped.ok()) return;
  report_->Note("as fórmulas novas de " + table_ + " estão em uso, mas a tabela " + table +
                " não pôde ser apagada (" + dropped.message() + "); apague-a quando puder");
}

void SafeReload::AddKeys() {
  stages::Stages::Timer building = report_->stages().Time("chaves");
  if (!keys_.empty()) sql::MustExec(ctx_, *db_, keys_.AddStatement(work_));
}

Status SafeReload::BusyError() const {
  return Status::Busy("outra importação da " + brand_ +
                      " está em andamento neste banco; tente de novo quando ela terminar");
}

void SafeReload::DropLeftOvers() {
  const std::string like = sql::Literal(sql::LikeExactly(table_ + "_carga_") + "%");
  Result<std::vector<db::Row>> left = db_->QueryRows(
      ctx_,
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "(TABLE_NAME = " +
          sql::Literal(table_ + "_carga") + " OR TABLE_NAME LIKE " + like + ")");
  if (!left.ok()) logging::Abort(left.status());
  std::string drop = "DROP TABLE IF EXISTS " + work_ + ", " + discard_;
  for (const db::Row& row : left.value()) {
    const std::string name = row.empty() ? "" : row[0].value_or("");
    if (name.empty()) continue;
    if (name != work_) drop += ", " + sql::Identifier(name);
  }
  sql::MustExec(ctx_, *db_, drop);
}

void SafeReload::Publish() const {
  if (!record_) return;
  record_->Set(ReloadRecord::State{.work = work_,
                                   .old = old_,
                                   .discard = discard_,
                                   .holder = lock_.holder(),
                                   .table = table_,
                                   .lease_owner = lease_ ? lease_->owner() : "",
                                   .also_dropped = also_dropped_,
                                   .prepared = prepared_,
                                   .swapped = swapped_,
                                   .moving_triggers = moving_triggers_,
                                   .keep_previous = keep_previous_});
}

void ReloadRecord::Set(State state) {
  std::lock_guard lock(mutex_);
  active_ = std::move(state);
  changed_.notify_all();
}

void ReloadRecord::Clear() {
  std::lock_guard lock(mutex_);
  active_.reset();
  changed_.notify_all();
}

void ReloadRecord::AwaitTriggersBack(const Deadline& ctx) const {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, ctx.when(), [this] { return !active_ || !active_->moving_triggers; });
}

bool ReloadRecord::Abandon(const Deadline& ctx, db::Handle& other) const {
  std::optional<State> run;
  {
    std::lock_guard lock(mutex_);
    run = active_;
  }
  if (!run) return false;
  // After the swap the old rows are what is left to drop, as the swap itself would have done.
  // Before the swap the work table goes; after it, what the swap would still have dropped.
  std::string drop = run->swapped ? run->discard : run->work;
  if (run->swapped && !run->keep_previous) drop += ", " + run->old;
  for (const std::string& table : run->also_dropped) drop += ", " + table;
  (void)other.Exec(ctx, "DROP TABLE IF EXISTS " + drop);
  if (!run->lease_owner.empty())
    (void)other.Exec(ctx, Lease::ReleaseStatement(run->table, run->lease_owner));
  BrandLock::Abandon(ctx, other, run->table, run->holder);
  return run->swapped;
}

}  // namespace dosacor::loader
