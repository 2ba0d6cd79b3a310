#include "internals/loader/suvinil.h"

#include "internals/loader/conclude.h"
#include "internals/loader/delimited.h"
#include "internals/loader/formula_table.h"
#include "internals/loader/load_file.h"
#include "internals/loader/load_plan.h"
#include "internals/loader/server_rules.h"
#include "pkg/logging/logging.h"

namespace dosacor::loader {
namespace {

constexpr std::string_view kWord = "suvinil";

Status BothFailed(const Status& second) {
  return Status::Error("falha ao carregar arquivo da Suvinil (tentativa SW e canônica): " +
                       second.message());
}

// A server that reads a 9-field line with the 11-field list does not fail: it leaves the amount
// NULL. The Sherwin-Williams layout fits when more than half of the rows got an amount.
bool LayoutFitted(const Deadline& ctx, db::Handle& db, const std::string& table) {
  Result<std::optional<std::string>> fitted =
      db.QueryValue(ctx, "SELECT COUNT(*) = 0 OR 2 * COUNT(mls) > COUNT(*) FROM " + table);
  if (!fitted.ok()) logging::Abort(fitted.status().message());
  return fitted.value() == "1";
}

// Readies the work table for another attempt. Whatever made the attempt fail may have cost the
// lock its connection too: the lock is made sure of first, and a failure to ask counts as the
// second attempt's failure.
Status ReadyForSecondAttempt(SafeReload& reload, const Status& first) {
  if (!first.ok()) {
    Result<bool> held = reload.Hold();
    if (!held.ok()) return BothFailed(held.status());
    if (!held.value()) return reload.BusyError();
  }
  reload.PrepareWorkTable();
  return Status();
}

// The two layouts in the order to try them: the one most counted lines have, when they clearly
// have one; else the Sherwin-Williams layout first, judged by its amounts.
struct Attempts {
  std::string_view first, second;
  bool judge_first;
};

Attempts Order(const FileLook& look) {
  if (look.Mostly(9)) return {kCanonicalFields, kSwFields, false};
  return {kSwFields, kCanonicalFields, !look.Mostly(11)};
}

}  // namespace

Status suvinilLoader::LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths,
                                    const RunOptions& options) {
  const std::string tabela = "dosacor_" + std::string(kWord);
  Result<SafeReload> begun = SafeReload::Begin(ctx, db, tabela, "Suvinil", options);
  if (!begun.ok()) return begun.status();
  SafeReload& reload = begun.value();
  EnsureBrandTable(reload);
  reload.PrepareWorkTable();
  Result<Conclusion> conclusion = Conclusion::Begin(reload, options);
  if (!conclusion.ok()) return conclusion.status();

  // Opened once, the name followed if it is a link (the user named it): what is scanned is what is
  // sent, whatever the name comes to name meanwhile.
  const openfile::File file = openfile::File::Open(Lookup(paths, "arquivo"));
  const FileLook look =
      LookAt(file, /*enclosed=*/true, PlanFor(ctx, db, file, options.connections));
  Status wide = RefuseWide(look, file.path());
  if (!wide.ok()) return wide;
  if (!look.Mostly(9)) {
    Status layout = CheckFieldCount(look, "Suvinil", 11, "11 ou 9", options.strict);
    if (!layout.ok()) return layout;
  }
  const Attempts attempts = Order(look);
  auto attempt = [&](std::string_view fields) {
    return LoadFile(
        ctx, db,
        [&](int ignore) {
          return LoadStatement(file.path(), reload.work_table(), fields, look.charset(),
                               look.line_end_literal(), ignore);
        },
        file, look);
  };
  Result<LoadedFile> load = attempt(attempts.first);
  if (!load.ok() || (attempts.judge_first && !LayoutFitted(ctx, db, reload.work_table()))) {
    Status ready = ReadyForSecondAttempt(reload, load.status());
    if (!ready.ok()) return ready;
    load = attempt(attempts.second);
    if (!load.ok()) return BothFailed(load.status());
  }
  ReportLoaded(load.value());
  Status clean = CheckLoadClean(load.value().figures, options.strict);
  if (!clean.ok()) return clean;
  return conclusion.value().Run(load.value().figures.stored);
}

Status suvinilLoader::ResetTables(const Deadline& ctx, db::Handle& db) {
  return ResetBrandTable(ctx, db, kWord);
}

Status suvinilLoader::ValidateInputs(const Paths& paths) const {
  return RequireInput(paths, "arquivo", "informe paths[\"arquivo\"] com o CSV da Suvinil");
}

}  // namespace dosacor::loader
