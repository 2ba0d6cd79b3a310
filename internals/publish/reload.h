#ifndef DOSACOR_INTERNALS_PUBLISH_RELOAD_H_
#define DOSACOR_INTERNALS_PUBLISH_RELOAD_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internals/options/options.h"
#include "internals/publish/claim.h"
#include "internals/publish/owned_tables.h"
#include "internals/publish/publisher.h"
#include "internals/publish/row_counts.h"
#include "internals/publish/server_rules.h"
#include "internals/publish/work_table.h"
#include "internals/report/events.h"
#include "internals/undo/plan.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

class SafeReload;

// Counts the rows of a reload's tables on a connection of its own; the client's error.
using RowCounter = std::function<Result<RowCounts>()>;

// Creates the reload's table with CreateFormulaTable when it is missing. In a validation, a table
// so created is dropped with the work table, so that the database is left as it was.
void EnsureBrandTable(SafeReload& reload);

// Replaces the rows of a brand table only once the new ones are complete, so that a failed run
// leaves the previous run's rows in place, and keeps two runs for one brand and database apart.
// Its parts each do one job: the Claim (lock and lease), the IncomingTable (the work table: made,
// keyed, left-overs dropped) and the Publisher (the RENAME and the triggers); the reload keeps the
// undo::Plan of what its end would leave to undo.
//
// Use, on the run's connection and deadline:
//   Result<SafeReload> reload = SafeReload::Begin(ctx, db, report, "dosacor_x", "X", options);
//   if (!reload.ok()) return reload.status();   // another run holds the brand: touch nothing
//   EnsureBrandTable(reload.value());
//   reload.value().PrepareWorkTable();
//   ... fill reload.value().work_table() ...
//   Status ready = reload.value().Ready(rows, &before);
//   if (!ready.ok()) return ready;
//   return reload.value().Swap();
//
// Statements that must succeed abort the run through MustExec; only the lock is a returned error.
// A reload that ends without its swap (a returned error, an abort) carries out its plan on its way
// out: drops its work table and gives the lock back, best effort and within a few seconds of its
// own, since the run's deadline may be what ended it. When a stop from another thread has its
// handle, the stop carries the plan out instead (undo::Record).
class SafeReload {
 public:
  // Takes the lock without waiting. When another connection holds it, gives the error
  // "outra importação da <brand> está em andamento neste banco; tente de novo quando ela
  // terminar" having changed nothing. Gives CheckOwnedTables's error for OwnedNames(), having
  // changed nothing. Gives the error of TableTriggers::CheckRights, having changed nothing, when
  // the table has triggers the account could not carry over. A failure of the client aborts.
  // `report` takes the notes of the swap's waits and the triggers carried over; it must outlive
  // the reload. `record`, when given, holds the reload's plan for a stop from another thread; it
  // must outlive the reload.
  static Result<SafeReload> Begin(const Deadline& ctx, db::Handle& db, report::Events& report,
                                  std::string table, std::string brand,
                                  const options::RunOptions& options = {},
                                  undo::Record* record = nullptr);

  SafeReload(SafeReload&& other) = default;
  SafeReload& operator=(SafeReload&&) = delete;
  // Carries out the plan (see Plan()), unless a stop has the run's handle.
  ~SafeReload();

  // "<table>_carga_<16 hexadecimal digits>", a name of this run's own: where the new rows go.
  const std::string& work_table() const { return work_.name(); }
  const std::string& table() const { return table_; }
  // The run's deadline and connection, for the steps that go with the reload.
  const Deadline& ctx() const { return ctx_; }
  db::Handle& db() const { return *db_; }
  const options::RunOptions& options() const { return options_; }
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

  // IncomingTable::Prepare: the work table made anew, left-overs dropped.
  void PrepareWorkTable();
  // IncomingTable::DropLeftOvers: for a run that holds the brand but loads nothing (a delivery
  // skipped as the one live).
  void DropLeftOvers();

  // Makes sure the lock is held, asking the server: its connection may have been lost, and it is
  // then taken again. True when held; false when another run took it meanwhile (give
  // BusyError()); or the client's error. Unless it was held all along, the work table may have
  // been dropped by that other run: prepare it again.
  Result<bool> Hold();

  // Readies the work table for the swap: makes sure of the lock (and of the claim on a Galera
  // node: the busy error when either was lost), adds the work table's keys back and analyzes it.
  // With `expected_rows`, the rows this run put in the work table, it counts the work table beside
  // the keys and aborts when the count differs: something else wrote into it (another import
  // where the lock is not seen by every server). `rows_before`, when given, receives the rows the
  // table held. `counter`, when given, does the counting instead of a COUNT(*) of each table,
  // beside the keys or, on a Galera node, after them; its error aborts.
  Status Ready(std::optional<uint64_t> expected_rows = std::nullopt,
               uint64_t* rows_before = nullptr, const RowCounter& counter = nullptr);

  // Once Ready: makes sure of the lock again, then puts the work table in place of the table in one
  // step ("RENAME TABLE [<table>_anterior TO <table>_descarte,] <table> TO <table>_anterior,
  // <work> TO <table>"; "<table> TO <table>_descarte, <work> TO <table>" when the table held no
  // catalogue: the run created it, or it was counted empty with no previous catalogue beside it,
  // so that a revert never puts an empty table back), moves the table's triggers back onto it,
  // drops the catalogue before the previous one (and the previous one too unless the options keep
  // it) and releases the lock. A table that cannot be dropped once the new catalogue is in place
  // is a note of the report, not a failure. Gives the busy error of Begin, swapping nothing, if
  // another run took the lock or the claim meanwhile; Publisher::Exchange's errors, having
  // swapped nothing.
  Status Swap();

  // The rows of the table and of "<table>_anterior" (as `work`), having made sure of the lock: what
  // a revert would put back. The busy error, or "não há fórmulas anteriores da <brand> para
  // restaurar: a tabela <table>_anterior não existe; nada foi mudado" when there is none.
  Result<RowCounts> PreviousRows();

  // "<table>_anterior": the previous catalogue a revert puts back.
  const std::string& previous_table() const { return old_; }

  // Puts the previous catalogue back: swaps the table and "<table>_anterior" in one RENAME, with
  // the waiting rules of Swap, and moves the triggers back onto the table; reverting twice is a
  // round trip. `rows_before` and `rows_after` receive the rows of the table before and after.
  // Errors as Swap's and PreviousRows'. Needs no PrepareWorkTable.
  Status Revert(uint64_t* rows_before, uint64_t* rows_after);

  // "outra importação da <brand> está em andamento neste banco; tente de novo quando ela terminar"
  Status BusyError() const { return claim_.BusyError(); }

  // What an end of the run now would leave to undo.
  undo::Plan Plan() const;

 private:
  SafeReload(const Deadline& ctx, db::Handle& db, report::Events& report, std::string table,
             std::string brand, const options::RunOptions& options);
  // The work table's keys, timed as a stage of the run.
  void AddKeys();
  // COUNT(*) of the table and of the work table, on `on`.
  Result<RowCounts> CountRows(db::Handle& on) const;
  // Publisher::Exchange, with the swap's plan kept current; then drops what is no longer kept
  // (`discard`: <table>_descarte) and gives the claim back.
  Status Exchange(const std::string& renames, const std::string& what, const std::string& kept,
                  bool discard);
  // Tells the record the plan as it now stands.
  void Publish() const;

  Deadline ctx_;
  db::Handle* db_;
  stages::Stages* stages_;  // the report's: the keys, the wait for the comparison, ANALYZE
  undo::Record* record_ = nullptr;
  const options::RunOptions options_;
  ServerRules rules_;
  bool keep_previous_;  // whether <table>_anterior outlives the swap: a revert keeps both
  std::string table_, old_, discard_;
  // True until moved from: only the last owner carries out the plan.
  struct Owner {
    bool is = true;
    Owner() = default;
    Owner(Owner&& other) noexcept : is(std::exchange(other.is, false)) {}
  } owner_;
  bool swapped_ = false;
  bool after_swap_ = false;  // swapped, and the drops after it done
  bool moving_triggers_ = false;
  bool ready_ = false;
  bool created_ = false;                 // see TableCreated
  std::optional<uint64_t> rows_before_;  // the table's rows, when Ready counted them
  Claim claim_;
  IncomingTable work_;
  Publisher publisher_;
  std::vector<std::string> also_dropped_;  // see DropWithWorkTable
  struct Replaced {
    std::string table, place;
  };
  std::vector<Replaced> replaced_;  // see ReplaceAtSwap
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_RELOAD_H_
