#include "internals/run/run.h"

#include <memory>
#include <optional>

#include "internals/compare/comparison.h"
#include "internals/publish/work_table.h"
#include "internals/report/report.h"
#include "internals/run/checks.h"
#include "pkg/logging/logging.h"

namespace dosacor::run {
namespace {

// The work table as a brand may use it: fill it, start it over, and nothing that publishes.
class Lent : public loader::WorkTable {
 public:
  explicit Lent(loader::SafeReload& reload) : reload_(reload) {}
  const std::string& name() const override { return reload_.work_table(); }
  Result<bool> Hold() override { return reload_.Hold(); }
  Status BusyError() const override { return reload_.BusyError(); }
  void StartOver() override { reload_.PrepareWorkTable(); }
  void DropWithRun(std::string table) override { reload_.DropWithWorkTable(std::move(table)); }

 private:
  loader::SafeReload& reload_;
};

}  // namespace

Status Run::Import(const loader::Paths& paths) {
  brand_.Prepare(ctx_, db_, options_);
  Result<loader::SafeReload> begun = loader::SafeReload::Begin(
      ctx_, db_, report_, Table(), brand_.BrandName(), options_, reloads_);
  if (!begun.ok()) return begun.status();
  Status done;
  try {
    done = FillAndPublish(begun.value(), paths);
  } catch (const logging::AbortError& abort) {
    brand_.Failed(db_, options_, abort.status());
    throw;
  }
  if (!done.ok()) brand_.Failed(db_, options_, done);
  return done;
}

Status Run::FillAndPublish(loader::SafeReload& reload, const loader::Paths& paths) {
  loader::EnsureBrandTable(reload);
  reload.PrepareWorkTable();
  // Made before the filling, so that the live table is read beside the loads.
  std::unique_ptr<loader::Comparison> comparison;
  if (options_.compare) {
    Result<std::unique_ptr<loader::Comparison>> started = loader::Comparison::Start(reload, report_.change_rows());
    if (!started.ok()) return started.status();
    comparison = std::move(started.value());
  }
  Lent work(reload);
  Result<uint64_t> rows = brand_.Fill(
      loader::Filling{ctx_, db_, options_, report_, progress_, work, reload.rules()}, paths);
  if (!rows.ok()) return rows.status();
  return Publish(reload, comparison.get(), rows.value());
}

Status Run::Publish(loader::SafeReload& reload, loader::Comparison* comparison, uint64_t rows) {
  Candidate candidate{.rows = rows};
  Status checked = RunChecks(Moment::kFilled, candidate, options_, report_);
  if (!checked.ok()) return checked;
  // The keys are built with the comparison beside them, which counts the rows too.
  uint64_t before = 0;
  std::optional<report::Changes> changes;
  Status ready = comparison ? reload.Ready(rows, &before, [&] { return comparison->Compare(); })
                            : reload.Ready(rows, &before);
  if (!ready.ok()) return ready;
  if (comparison) {
    changes = comparison->Finish(options_.RemovalLimit());
    report_.ChangesFound(*changes);
    candidate.changes = &*changes;
  }
  checked = RunChecks(Moment::kCompared, candidate, options_, report_);
  if (!checked.ok()) return checked;
  if (options_.validate) {
    report_.TableReplaced(reload.table(), before, rows, /*validation=*/true);
    return Status();
  }
  Status swapped = reload.Swap();
  if (swapped.ok()) report_.TableReplaced(reload.table(), before, rows);
  return swapped;
}

Status Run::Revert() {
  Result<loader::SafeReload> begun = loader::SafeReload::Begin(
      ctx_, db_, report_, Table(), brand_.BrandName(), options_, reloads_);
  if (!begun.ok()) return begun.status();
  uint64_t before = 0, after = 0;
  Status reverted = begun.value().Revert(&before, &after);
  if (reverted.ok()) report_.TableReplaced(Table(), before, after);
  return reverted;
}

}  // namespace dosacor::run
