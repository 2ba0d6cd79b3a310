#include "internals/run/run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "internals/compare/comparison.h"
#include "internals/compare/kept_fingerprint.h"
#include "internals/publish/reload.h"
#include "internals/publish/rights.h"
#include "internals/publish/server_rules.h"
#include "internals/report/events.h"
#include "internals/run/checks.h"
#include "internals/run/delivery_stamp.h"
#include "internals/run/missing_products.h"
#include "pkg/logging/logging.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::run {
namespace {

// The work table as a brand may use it: fill it, start it over, and nothing that publishes.
class Lent : public loader::WorkTable {
 public:
  explicit Lent(publish::SafeReload& reload) : reload_(reload) {}
  const std::string& name() const override { return reload_.work_table(); }
  void StartOver() override { reload_.PrepareWorkTable(); }
  void DropWithRun(std::string table) override { reload_.DropWithWorkTable(std::move(table)); }
  void ReplaceAtSwap(std::string table, std::string place) override {
    reload_.ReplaceAtSwap(std::move(table), std::move(place));
  }

 private:
  publish::SafeReload& reload_;
};

// The checks of a brand's files, as the brand hands their facts over while it fills.
class Judge : public loader::FileJudge {
 public:
  Judge(const options::RunOptions& options, report::Events& report)
      : options_(options), report_(report) {}
  Status Looked(const loader::LookedFile& file) override {
    return RunChecks(Moment::kFileLooked,
                     {.look = &file.look,
                      .path = file.path,
                      .brand = file.brand,
                      .fields = file.fields,
                      .layout = file.layout,
                      .lines = file.lines,
                      .fd = file.fd},
                     options_, report_);
  }
  Status Loaded(const report::FileLoad& load) override {
    return RunChecks(Moment::kFileLoaded, {.load = &load}, options_, report_);
  }

 private:
  const options::RunOptions& options_;
  report::Events& report_;
};

// `status` with each mention of the run's work table, a name of the run's own that the operator
// never chose and cannot find afterwards, made one of the brand table `table`.
Status InBrandTerms(const Status& status, const std::string& work, const std::string& table) {
  std::string text = status.message();
  bool renamed = false;
  for (size_t at = text.find(work); at != std::string::npos; at = text.find(work, at)) {
    text.replace(at, work.size(), table);
    at += table.size();
    renamed = true;
  }
  if (!renamed) return status;
  switch (status.kind()) {
    case Status::Kind::kServer:
      return Status::Server(status.server_error(), text);
    case Status::Kind::kClient:
      return Status::Client(status.client_error(), text);
    case Status::Kind::kInput:
      return Status::Input(text);
    case Status::Kind::kBusy:
      return Status::Busy(text);
    case Status::Kind::kLimit:
      return Status::Limit(text);
    case Status::Kind::kStopped:
      return Status::Stopped(text);
    case Status::Kind::kDeadline:
      return Status::Deadline(text);
    case Status::Kind::kOk:
    case Status::Kind::kError:
      break;
  }
  return Status::Error(text);
}

}  // namespace

// What the run needs of the server and the account, before anything changes: a refusal is the
// server's settings, not the delivery's.
Status Run::CheckServer(bool loads) {
  const publish::ServerRules rules = publish::ReadServerRules(ctx_, db_);
  Status refused;
  if (loads && !rules.local_infile) refused = Status::Error(publish::kNoLocalInfile);
  if (refused.ok()) refused = publish::CheckRights(ctx_, db_, publish::NeededRights(rules.galera));
  return refused;
}

Status Run::Import(const loader::Paths& paths) {
  stages::Stages::Timer checks = report_.stages().Time(report::kFirstStage);
  Status server = CheckServer(/*loads=*/true);
  if (!server.ok()) return server;
  brand_.Prepare(ctx_, db_, options_);
  Result<publish::SafeReload> begun = publish::SafeReload::Begin(
      ctx_, db_, report_, Table(), brand_.BrandName(), options_, reloads_);
  if (!begun.ok()) return begun.status();
  const std::string work = begun.value().work_table();
  report_.NameWorkTable(work, Table());
  checks.Stop();
  if (trail_) {
    stages::Stages::Timer history = report_.stages().Time("historico");
    trail_->Begin();
  }
  Status steady = AwaitSteadyDelivery(paths);
  if (!steady.ok()) return steady;
  checks = report_.stages().Time(report::kFirstStage);
  Status owned = publish::CheckOwnedTables(ctx_, db_, brand_.StagingTables());
  if (!owned.ok()) return owned;
  checks.Stop();
  if (trail_ && !options_.validate && !options_.force && SameAsLive()) {
    // A dead run's work table can hold a whole catalogue: a skip holds the brand like any run,
    // so it tidies up as an import would.
    begun.value().DropLeftOvers();
    return Status();
  }
  // Taken before the first read: a file still being copied when the run began differs at the end
  // of the load or at the swap.
  stamp_ = StampDelivery(brand_, paths);
  paths_ = &paths;
  Status done;
  try {
    done = FillAndPublish(begun.value(), paths);
  } catch (const logging::AbortError& abort) {
    brand_.Failed(db_, options_, abort.status());
    throw logging::AbortError(InBrandTerms(abort.status(), work, Table()), abort.stack());
  }
  if (!done.ok()) brand_.Failed(db_, options_, done);
  return InBrandTerms(done, work, Table());
}

bool Run::SameAsLive() {
  stages::Stages::Timer timed = report_.stages().Time("entrega_inalterada");
  return trail_->Unchanged(ctx_, db_, Table());
}

Status Run::FillAndPublish(publish::SafeReload& reload, const loader::Paths& paths) {
  stages::Stages::Timer prepared = report_.stages().Time("tabela_de_trabalho");
  publish::EnsureBrandTable(reload);
  reload.PrepareWorkTable();
  // Made before the filling, so that the live table is read beside the loads; the sums of the
  // rows the brand sends go to it from the filling, and outlive it.
  std::unique_ptr<load::StoredDigests> stored;
  std::unique_ptr<compare::Comparison> comparison;
  if (options_.compare) {
    stored = std::make_unique<load::StoredDigests>();
    Result<std::unique_ptr<compare::Comparison>> started =
        compare::Comparison::Start(ctx_, db_, reload.table(), reload.work_table(), report_.stages(),
                                   report_.change_rows(), stored.get());
    if (!started.ok()) return started.status();
    comparison = std::move(started.value());
  }
  prepared.Stop();
  Lent work(reload);
  Judge judge(options_, report_);
  Result<uint64_t> rows = brand_.Fill(loader::Filling{ctx_, db_, options_, report_, progress_, work,
                                                      reload.rules(), judge, stored.get()},
                                      paths);
  if (!rows.ok()) return rows.status();
  Status steady = StillTheDelivery();
  if (!steady.ok()) return steady;
  return Publish(reload, comparison.get(), rows.value());
}

Status Run::Publish(publish::SafeReload& reload, compare::Comparison* comparison, uint64_t rows) {
  Candidate candidate{.rows = rows};
  stages::Stages::Timer checks = report_.stages().Time(report::kFirstStage);
  Status checked = RunChecks(Moment::kFilled, candidate, options_, report_);
  checks.Stop();
  if (!checked.ok()) return checked;
  // The keys are built with the comparison beside them, which counts the rows too.
  uint64_t before = 0;
  Status ready = comparison ? reload.Ready(rows, &before, [&] { return comparison->Compare(); })
                            : reload.Ready(rows, &before);
  if (!ready.ok()) return ready;
  if (comparison && trail_) trail_->SetCatalogue(comparison->fingerprints().kept_live);
  candidate.table = reload.table();
  candidate.before = before;
  return CheckAndSwap(reload, comparison, candidate);
}

Status Run::CheckAndSwap(publish::SafeReload& reload, compare::Comparison* comparison,
                         Candidate candidate) {
  std::optional<report::Changes> changes;
  if (comparison) {
    changes = comparison->Finish(options_.RemovalLimit());
    report_.ChangesFound(*changes);
    candidate.changes = &*changes;
  }
  // An empty catalogue lacks every product: its own guard says so. A revert puts back a catalogue
  // that was once live.
  if (!candidate.revert && candidate.rows > 0 && candidate.before > 0) {
    stages::Stages::Timer products = report_.stages().Time("produtos_ausentes");
    Status present = CheckProducts(reload);
    if (!present.ok()) return present;
  }
  stages::Stages::Timer checks = report_.stages().Time(report::kFirstStage);
  Status checked = RunChecks(Moment::kCompared, candidate, options_, report_);
  if (!checked.ok()) return checked;
  checks.Stop();
  if (options_.validate) {
    report_.TableReplaced(reload.table(), candidate.before, candidate.rows, /*validation=*/true);
    reverted_ = {candidate.before, candidate.rows};
    return Status();
  }
  if (!candidate.revert) {
    std::optional<Status> ended = BeforeSwap(reload, comparison, candidate.before);
    if (ended) return *ended;
  }
  uint64_t before = candidate.before, after = candidate.rows;
  stages::Stages::Timer swapping = report_.stages().Time("troca");
  Status swapped = candidate.revert ? reload.Revert(&before, &after) : reload.Swap();
  swapping.Stop();
  if (!swapped.ok()) return swapped;
  report_.TableReplaced(reload.table(), before, after);
  reverted_ = {before, after};
  // The history learns what is live: from the comparison, which read the new catalogue, or else,
  // for a revert, from one read of the catalogue put back.
  const std::string* read = comparison ? &comparison->fingerprints().kept_work : nullptr;
  if (trail_ && read && (!candidate.revert || !read->empty())) {
    trail_->SetCatalogue(*read);
  } else if (trail_ && candidate.revert) {
    Result<std::string> live = compare::ReadKeptFingerprint(ctx_, db_, Table());
    if (live.ok()) trail_->SetCatalogue(live.value());
  }
  return Status();
}

std::optional<Status> Run::BeforeSwap(publish::SafeReload& reload, compare::Comparison* comparison,
                                      uint64_t before) {
  // A forced delivery that holds the live catalogue itself would, swapped in, make the fallback
  // that same catalogue: the month before could no longer be put back.
  if (comparison && options_.force && !comparison->fingerprints().live.empty() &&
      comparison->fingerprints().work == comparison->fingerprints().live) {
    logging::Log("o catálogo da entrega forçada é o mesmo em uso em " + reload.table() +
                 "; nada foi trocado e " + reload.previous_table() + " ficou como estava");
    report_.TableKept(reload.table(), before);
    return Status();
  }
  Status steady = StillTheDelivery();
  if (!steady.ok()) return steady;
  if (trail_) {
    stages::Stages::Timer history = report_.stages().Time("historico");
    Status sealed = trail_->Seal(ctx_, db_, reload.work_table());
    if (!sealed.ok()) {
      report_.Note(
          "a tabela nova não recebeu o selo da entrega, e a próxima importação dela não "
          "será pulada: " +
          InBrandTerms(sealed, reload.work_table(), Table()).message());
    }
  }
  return std::nullopt;
}

Status Run::AwaitSteadyDelivery(const loader::Paths& paths) {
  using Clock = std::chrono::steady_clock;
  if (options_.steady_for.count() <= 0) return Status();
  const std::string wait = std::to_string(options_.steady_for.count()) + " s";
  std::optional<DeliveryStamp> last = StampDelivery(brand_, paths);
  logging::Log("aguardando a entrega da " + brand_.BrandName() + " ficar " + wait + " sem mudar (" +
               std::to_string(last ? last->size() : 0) + " " +
               (last && last->size() == 1 ? "arquivo" : "arquivos") + ")");
  Clock::time_point since = Clock::now();
  while (Clock::now() - since < options_.steady_for) {
    if (ctx_.Done()) {
      return Status::Deadline("a entrega da " + brand_.BrandName() + " não ficou " + wait +
                              " sem mudar dentro do prazo da execução; nada foi trocado");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::optional<DeliveryStamp> now = StampDelivery(brand_, paths);
    std::optional<std::string> changed = FirstChanged(last, now);
    if (!changed) continue;
    logging::Log("o arquivo " + unicode::Quote(*changed) + " mudou; aguardando mais " + wait);
    last = std::move(now);
    since = Clock::now();
  }
  return Status();
}

Status Run::StillTheDelivery() const {
  if (!stamp_ || paths_ == nullptr) return Status();
  return SameDelivery(*stamp_, StampDelivery(brand_, *paths_));
}

Status Run::CheckProducts(publish::SafeReload& reload) {
  Result<std::vector<MissingProduct>> missing =
      MissingProducts(ctx_, db_, reload.table(), reload.work_table());
  if (!missing.ok()) return missing.status();
  if (missing.value().empty()) return Status();
  // Asked for by name: a finding to read, never a strict run's stop.
  if (options_.allow_missing) return report_.Finding(MissingFinding(missing.value()), false);
  const GoneFiles gone = paths_ ? GoneFromDelivery(ctx_, db_, brand_, *paths_) : GoneFiles{};
  return Status::Limit(MissingRefusal(missing.value(), gone));
}

Status Run::Revert() {
  stages::Stages::Timer checks = report_.stages().Time(report::kFirstStage);
  Status server = CheckServer(/*loads=*/false);
  if (!server.ok()) return server;
  Result<publish::SafeReload> begun = publish::SafeReload::Begin(
      ctx_, db_, report_, Table(), brand_.BrandName(), options_, reloads_);
  if (!begun.ok()) return begun.status();
  checks.Stop();
  if (trail_) {
    stages::Stages::Timer history = report_.stages().Time("historico");
    trail_->Begin();
  }
  checks = report_.stages().Time(report::kFirstStage);
  publish::SafeReload& reload = begun.value();
  Result<publish::RowCounts> rows = reload.PreviousRows();
  if (!rows.ok()) return rows.status();
  const publish::RowCounts counts = rows.value();
  // A previous catalogue left empty holds nothing to restore, whatever the live table holds.
  if (counts.work == 0 && (counts.table == 0 || !options_.allow_empty)) {
    return Status::Limit("não há fórmulas anteriores da " + brand_.BrandName() +
                         " para restaurar: a tabela " + reload.previous_table() + " está vazia" +
                         (counts.table == 0 ? "" : "; -permitir-vazia a restaura assim mesmo") +
                         "; nada foi mudado");
  }
  checks.Stop();
  std::unique_ptr<compare::Comparison> comparison;
  if (options_.compare) {
    // The previous catalogue is complete: it is read at once, with no keys to build beside it.
    Result<std::unique_ptr<compare::Comparison>> started = compare::Comparison::Start(
        ctx_, db_, reload.table(), reload.previous_table(), report_.stages(), report_.change_rows());
    if (!started.ok()) return started.status();
    comparison = std::move(started.value());
    Result<publish::RowCounts> compared = comparison->Compare();
    if (!compared.ok()) logging::Abort(compared.status());
  }
  return CheckAndSwap(
      reload, comparison.get(),
      {.rows = counts.work, .table = reload.table(), .before = counts.table, .revert = true});
}

}  // namespace dosacor::run
