#ifndef DOSACOR_INTERNALS_RUN_RUN_H_
#define DOSACOR_INTERNALS_RUN_RUN_H_

#include <optional>
#include <string>

#include "internals/brands/brand.h"
#include "internals/options/options.h"
#include "internals/publish/row_counts.h"
#include "internals/run/checks.h"
#include "internals/run/context.h"
#include "internals/run/delivery_stamp.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::compare {
class Comparison;
}  // namespace dosacor::compare
namespace dosacor::publish {
class SafeReload;
}  // namespace dosacor::publish

namespace dosacor::run {

// The one owner of a run on one brand: an import, a validation or a revert, each written once
// here for every brand. An import goes:
//
//   brand's preparation → lock and claim → brand table created when missing → work table →
//   comparison with the live table started → the brand fills the work table → checks once filled
//   → keys, with the comparison beside them → checks once compared → swap (a validation stops
//   here and drops the work table) → the table's report line.
//
// The history's row is written once the lock is held; an import of the delivery the history shows
// is live ends there, unless the options force it.
//
// A revert takes the same lock and claim and swaps the live table with its previous catalogue.
// The brand only fills the table it is lent (loader::Loader::Fill); the checks are the list of
// checks.h. Errors are returned as the step gives them; a failure of the client aborts. A run that
// ends without its swap, however it ends, leaves the live table as it was, drops its work table and
// gives the lock back.
class Run {
 public:
  // What `context` names and `brand` must outlive the run.
  Run(const Context& context, loader::Loader& brand)
      : ctx_(context.ctx),
        db_(context.db),
        options_(context.options),
        report_(context.report),
        progress_(context.progress),
        reloads_(context.reloads),
        trail_(context.trail),
        brand_(brand) {}

  // Imports the brand's files named in `paths` or, when the options say so, validates them.
  // The busy error when another run holds the brand; the brand's errors; the checks' errors; the
  // errors of the swap (publish::SafeReload::Swap).
  Status Import(const loader::Paths& paths);

  // Puts the brand's previous catalogue back in place of the live one, which becomes the previous
  // one, with the waiting rules of the swap; reports both tables' rows. Like an import, it is
  // first compared with the live table (unless the options say not to) and held to the checks
  // once compared (the empty catalogue, the removal limit); a validation stops there. The busy
  // error; publish::SafeReload::PreviousRows' and Revert's errors; "não há fórmulas anteriores da
  // <brand> para restaurar: a tabela <table>_anterior está vazia; nada foi mudado" when the
  // previous catalogue has no row (with "; -permitir-vazia a restaura assim mesmo" before "; nada"
  // when the live table has rows, which that option allows); the checks' errors.
  Status Revert();

  // After a Revert that succeeded: the rows of the brand table before it (`table`) and those of
  // the catalogue it put in place, or would have put in a validation (`work`).
  publish::RowCounts Reverted() const { return reverted_; }

 private:
  std::string Table() const { return "dosacor_" + brand_.MachineID(); }
  // Whether the history shows the delivery to be the one live, the table untouched since.
  bool SameAsLive();
  Status FillAndPublish(publish::SafeReload& reload, const loader::Paths& paths);
  // An import's checks once filled and its keys, with the comparison beside them; then
  // CheckAndSwap.
  Status Publish(publish::SafeReload& reload, compare::Comparison* comparison, uint64_t rows);
  // The step an import and a revert share once the new catalogue is complete (`candidate`) and
  // compared (`comparison`, null for none): the changes reported, the checks once compared, a
  // validation's end, then the swap (a revert's exchange) and the history's live catalogue.
  Status CheckAndSwap(publish::SafeReload& reload, compare::Comparison* comparison,
                      Candidate candidate);
  // What an import does last before its swap: a forced delivery that is the live catalogue ends
  // the run there (ok), a delivery changed meanwhile too (its error), and the history seals the
  // work table. nullopt to go on with the swap.
  std::optional<Status> BeforeSwap(publish::SafeReload& reload, compare::Comparison* comparison,
                                   uint64_t before);
  // Refuses a new catalogue that lacks a product of the live table, unless -permitir-ausentes
  // lets it through with a finding.
  Status CheckProducts(publish::SafeReload& reload);
  // With -entrega-estavel, waits until no file of the delivery has changed for that long, logging
  // what it waits for and each change; the error of a wait the run's deadline ends.
  Status AwaitSteadyDelivery(const loader::Paths& paths);
  // Ok while the delivery's files have the sizes and times they had when the import began.
  Status StillTheDelivery() const;

  Status CheckServer(bool loads);

  const Deadline& ctx_;
  db::Handle& db_;
  const options::RunOptions& options_;
  report::Events& report_;
  progress::Display* progress_;
  undo::Record* reloads_;
  history::Trail* trail_;
  loader::Loader& brand_;
  publish::RowCounts reverted_;
  // An import's delivery as it stood before the first read, and where it is.
  std::optional<DeliveryStamp> stamp_;
  const loader::Paths* paths_ = nullptr;
};

}  // namespace dosacor::run

#endif  // DOSACOR_INTERNALS_RUN_RUN_H_
