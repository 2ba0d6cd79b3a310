#ifndef DOSACOR_INTERNALS_PUBLISH_WORK_TABLE_H_
#define DOSACOR_INTERNALS_PUBLISH_WORK_TABLE_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/options/options.h"
#include "internals/publish/brand_lock.h"
#include "internals/publish/deferred_keys.h"
#include "internals/publish/lease.h"
#include "internals/publish/owned_tables.h"
#include "internals/publish/row_counts.h"
#include "internals/publish/server_rules.h"
#include "internals/report/report.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The creation statement of a brand formula table named `table`: "CREATE TABLE IF NOT EXISTS
// <table> (" the ten columns, the three keys, ") ENGINE=InnoDB DEFAULT CHARSET=latin1;". An
// existing table of that name is left as it is.
std::string CreateFormulaTable(std::string_view table);

class SafeReload;

// What a stop from another thread must know to undo the reload in progress, as the run's thread
// last left it: one per run, made by its driver and kept current by SafeReload. Safe to use from
// several threads.
class ReloadRecord {
 public:
  // For a stop that comes from outside the run's thread, once the run's handle refuses further
  // statements (db::Handle::Interrupt) and its statement has ended or been killed: undoes the
  // reload in progress, if any, through `other`, a connection of its own to the same database.
  // Drops the work table, ends the lock's connection so that the server frees the lock,
  // and waits (within `ctx`) until it is free. Returns whether that reload had already swapped
  // its rows in; false when there was none.
  bool Abandon(const Deadline& ctx, db::Handle& other) const;

  // For a stop, before Abandon: when the reload in progress has swapped and is putting the
  // table's triggers back (on a connection of its own, which the stop leaves running), waits until
  // they are back or `ctx` ends. The triggers are dropped from the replaced catalogue before they
  // are made again on the table, so a stop that did not wait would lose those not yet made again.
  // Returns at once otherwise.
  void AwaitTriggersBack(const Deadline& ctx) const;

 private:
  friend class SafeReload;
  struct State {
    std::string work, old, discard, holder, table, lease_owner;
    std::vector<std::string> also_dropped;
    bool prepared = false;
    bool swapped = false;
    bool moving_triggers = false;
    bool keep_previous = true;
  };
  void Set(State state);
  void Clear();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<State> active_;
};

// Counts the rows of a reload's tables on a connection of its own; the client's error.
using RowCounter = std::function<Result<RowCounts>()>;

// Creates the reload's table with CreateFormulaTable when it is missing. In a validation, a table
// so created is dropped with the work table, so that the database is left as it was.
void EnsureBrandTable(SafeReload& reload);

// Replaces the rows of a brand table only once the new ones are complete, so that a failed run
// leaves the previous run's rows in place, and keeps two runs for one brand and database apart.
//
// The lock is a BrandLock: a row lock held on a connection of its own (a worker of the run's
// handle, so that a stop of the run stops it too) until the reload ends. A run connection that
// the client re-opened (after a cut-off, a refused file or a lost link) does not take the lock
// with it; the lock's own connection may be lost too, which Hold and Swap notice and mend.
//
// On a Galera node the row lock is seen by that node alone: the run then also holds a Lease,
// which every node sees, and a second run through another node gets the same busy error.
//
// Use, on the run's connection and deadline:
//   Result<SafeReload> reload = SafeReload::Begin(ctx, db, "dosacor_x", "X");
//   if (!reload.ok()) return reload.status();   // another run holds the brand: touch nothing
//   sql::MustExec(ctx, db, CreateFormulaTable("dosacor_x"));
//   reload.value().PrepareWorkTable();
//   ... fill reload.value().work_table() ...
//   return reload.value().Swap();
//
// Statements that must succeed abort the run through MustExec; only the lock is a returned error.
// A reload that ends without its swap (a returned error, an abort) drops its work table and gives
// the lock back on its way out, best effort and within a few seconds of its own, since the run's
// deadline may be what ended it.
class SafeReload {
 public:
  // Takes the lock without waiting. When another connection holds it, gives the error
  // "outra importação da <brand> está em andamento neste banco; tente de novo quando ela
  // terminar" having changed nothing. Gives CheckOwnedTables's error for OwnedNames(), having
  // changed nothing. Gives the error of TableTriggers::CheckRights, having
  // changed nothing, when the table has triggers the account could not carry over. A failure of
  // the client aborts.
  // `report` takes the notes of the swap's waits and the triggers carried over; it must outlive
  // the reload.
  // `record`, when given, is kept current for a stop from another thread (ReloadRecord::Abandon);
  // it must outlive the reload.
  static Result<SafeReload> Begin(const Deadline& ctx, db::Handle& db, report::Report& report,
                                  std::string table, std::string brand,
                                  const RunOptions& options = {}, ReloadRecord* record = nullptr);

  SafeReload(SafeReload&& other) noexcept;
  SafeReload& operator=(SafeReload&&) = delete;
  // Drops the work table unless it was swapped in, then gives the lock back when it is still held.
  ~SafeReload();

  // "<table>_carga_<16 hexadecimal digits>", a name of this run's own: where the new rows go.
  const std::string& work_table() const { return work_; }
  const std::string& table() const { return table_; }
  // The run's deadline and connection, for the steps that go with the reload.
  const Deadline& ctx() const { return ctx_; }
  db::Handle& db() const { return *db_; }
  const RunOptions& options() const { return options_; }
  // What the server asks of the run, read once when the lock was taken.
  const ServerRules& rules() const { return rules_; }

  // Has `table` dropped when the reload ends, however it ends (a stop included): a table of the
  // run's own that must not outlive it, such as a validation's staging table.
  void DropWithWorkTable(std::string table);

  // Tells the reload that this run created its table: the table then held no catalogue, and the
  // swap keeps none of it as "<table>_anterior".
  void TableCreated() { created_ = true; }
  // Has `replacement`, a table of the run's own, take the place of `place` in the swap's one
  // RENAME ("<place> TO <replacement>_descarte, <replacement> TO <place>", the first only when
  // `place` exists), the replaced table being dropped after the swap. A reload that ends without
  // its swap drops `replacement` and leaves `place` as it was.
  void ReplaceAtSwap(std::string replacement, std::string place);

  // The names the reload creates, renames or locks, that Begin checks: the lock table, the claims'
  // table of a Galera cluster (which replicates InnoDB tables only), "<table>_anterior",
  // "_descarte", "_troca", "_carga" and the work tables "<table>_carga_…".
  OwnedTables OwnedNames() const;

  // Drops the work tables other runs left ("<table>_carga" and "<table>_carga_…") and
  // "<table>_descarte", and creates an empty work table with "CREATE TABLE <work> LIKE <table>",
  // so it has whatever layout the table has, less its non-unique keys until Swap adds them back.
  // The table must exist. Can be called again to start the work table over.
  void PrepareWorkTable();

  // Drops what PrepareWorkTable drops, without creating a work table: for a run that holds the
  // brand but loads nothing (a delivery skipped as the one live). Aborts on a failure.
  void DropLeftOvers();

  // Makes sure the lock is held, asking the server: its connection may have been lost, and it is
  // then taken again. True when held; false when another run took it meanwhile (give
  // BusyError()); or the client's error. Unless it was held all along, the work table may have
  // been dropped by that other run: prepare it again.
  Result<bool> Hold();

  // Makes sure of the lock like Hold, adds the work table's keys back, analyzes it, then puts it in
  // place of the table in one step ("RENAME TABLE [<table>_anterior TO <table>_descarte,] <table>
  // TO <table>_anterior, <work> TO <table>"; "<table> TO <table>_descarte, <work> TO <table>" when
  // the table held no catalogue: the run created it, or it was counted empty with no previous
  // catalogue beside it, so that a revert never puts an empty table back), moves the table's
  // triggers back onto it, drops the catalogue before the previous one (and the previous one too
  // unless the options keep it) and releases the lock. A table that cannot be dropped once the new
  // catalogue is in place is a note of the report, not a failure. Gives the busy error of Begin,
  // swapping nothing, if another run took the lock meanwhile, or on a Galera node when the claim is
  // no longer this run's (a renewal found it gone, or another run took it over); the rights error
  // of Begin if triggers appeared meanwhile; and, having swapped nothing, "a troca de <table>
  // esperou <N> s pelas conexões que usam a tabela (-espera-troca <N>); nada foi trocado e as
  // fórmulas anteriores foram mantidas" when the table's readers kept it for longer than the
  // options' swap wait (see MetadataWait). A failure of the client aborts.
  //
  // With `expected_rows`, the rows this run put in the work table, it first counts the work table
  // and aborts without swapping when the count differs: something else wrote into it (another
  // import where the lock is not seen by every server). `rows_before`, when given, receives the
  // rows the table held before the swap.
  Status Swap(std::optional<uint64_t> expected_rows = std::nullopt,
              uint64_t* rows_before = nullptr);

  // The steps of Swap before the rename: makes sure of the lock, adds the keys back (counting
  // beside them) and analyzes the work table, with the arguments and errors of Swap. A later Swap
  // makes sure of the lock again and goes straight to the rename; a reload that ends here (a
  // validation) swaps nothing. `counter`, when given, does the counting instead of a COUNT(*) of
  // each table, beside the keys or, on a Galera node, after them; its error aborts.
  Status Ready(std::optional<uint64_t> expected_rows = std::nullopt,
               uint64_t* rows_before = nullptr, const RowCounter& counter = nullptr);

  // The rows of the table and of "<table>_anterior" (as `work`), having made sure of the lock: what
  // a revert would put back. The busy error, or "não há fórmulas anteriores da <brand> para
  // restaurar: a tabela <table>_anterior não existe; nada foi mudado" when there is none.
  Result<RowCounts> PreviousRows();

  // "<table>_anterior": the previous catalogue a revert puts back.
  const std::string& previous_table() const { return old_; }

  // Puts the previous catalogue back: swaps the table and "<table>_anterior" in one RENAME, with
  // the waiting rules of Swap, and moves the triggers back onto the table; reverting twice is a
  // round trip. `rows_before` and `rows_after` receive the rows of the table before and after.
  // Errors as Swap's, and "não há fórmulas anteriores da <brand> para restaurar: a tabela
  // <table>_anterior não existe; nada foi mudado" when there is none. Needs no PrepareWorkTable.
  Status Revert(uint64_t* rows_before, uint64_t* rows_after);

  // "outra importação da <brand> está em andamento neste banco; tente de novo quando ela terminar"
  Status BusyError() const;

 private:
  SafeReload(const Deadline& ctx, db::Handle& db, report::Report& report, std::string table,
             std::string brand, const RunOptions& options);
  // COUNT(*) of the table and of the work table, on `on`.
  Result<RowCounts> CountRows(db::Handle& on) const;
  // Adds back the keys the work table was created without.
  void AddKeys();
  // Hold, and the claim on a Galera node: the busy error when either was lost.
  Status StillOurs();
  // Runs "RENAME TABLE <renames>", which must move the table to <table>_anterior, with the
  // waiting rules of Swap, then carries the triggers over and drops what is no longer kept
  // (`discard`: <table>_descarte). `what` and `kept` make the message of a wait that ran out.
  Status Exchange(const std::string& renames, const std::string& what, const std::string& kept,
                  bool discard);

  // Drops `table` once the swap is done: a failure is a note, since the new catalogue is live.
  void DropAfterSwap(const std::string& table);

  void Publish() const;

  Deadline ctx_;
  db::Handle* db_;
  report::Report* report_;
  ReloadRecord* record_ = nullptr;
  const RunOptions options_;
  ServerRules rules_;
  bool keep_previous_;  // whether <table>_anterior outlives the swap: a revert keeps both
  std::string table_, work_, old_, discard_, brand_;
  bool owner_ = true;  // false once moved from
  bool prepared_ = false;
  bool swapped_ = false;
  bool ready_ = false;
  bool created_ = false;                 // see TableCreated
  std::optional<uint64_t> rows_before_;  // the table's rows, when Ready counted them
  bool moving_triggers_ = false;  // see AwaitTriggersBack
  BrandLock lock_;
  DeferredKeys keys_;                      // dropped from the work table while it is filled
  std::vector<std::string> also_dropped_;  // see DropWithWorkTable
  struct Replaced {
    std::string table, place;
  };
  std::vector<Replaced> replaced_;         // see ReplaceAtSwap
  std::optional<Lease> lease_;             // on a Galera node, the claim every node sees
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_PUBLISH_WORK_TABLE_H_
