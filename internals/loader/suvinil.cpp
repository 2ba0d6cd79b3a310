#include "internals/loader/suvinil.h"

#include "internals/loader/delimited.h"
#include "internals/loader/formula_table.h"
#include "pkg/logging/logging.h"

namespace dosacor::loader {
namespace {

constexpr std::string_view kWord = "suvinil";

Status BothFailed(const Status& second) {
  return Status::Error("falha ao carregar arquivo da Suvinil (tentativa SW e canônica): " +
                       second.message());
}

// A server that reads a 9-field line with the 11-field list does not fail: it leaves the amount
// NULL. Rows without a single amount mean the Sherwin-Williams layout did not fit the file.
bool LayoutFitted(const Deadline& ctx, db::Handle& db, const std::string& table) {
  Result<std::optional<std::string>> misfit =
      db.QueryValue(ctx, "SELECT EXISTS(SELECT 1 FROM " + table +
                             ") AND NOT EXISTS(SELECT 1 FROM " + table + " WHERE mls IS NOT NULL)");
  if (!misfit.ok()) logging::Abort(misfit.status().message());
  return misfit.value() != "1";
}

// Readies the work table for the canonical attempt. After a failed first attempt the connection,
// and the lock with it, may have been lost: the lock is made sure of first, and a failure to ask
// counts as the second attempt's failure.
Status ReadyForSecondAttempt(SafeReload& reload, const Status& first) {
  if (!first.ok()) {
    Result<bool> held = reload.Hold();
    if (!held.ok()) return BothFailed(held.status());
    if (!held.value()) return reload.BusyError();
  }
  reload.PrepareWorkTable();
  return Status();
}

}  // namespace

Status suvinilLoader::LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths) {
  const std::string tabela = "dosacor_" + std::string(kWord);
  Result<SafeReload> begun = SafeReload::Begin(ctx, db, tabela, "Suvinil");
  if (!begun.ok()) return begun.status();
  SafeReload& reload = begun.value();
  MustExec(ctx, db, CreateFormulaTable(tabela));
  reload.PrepareWorkTable();

  const std::string arquivo = Lookup(paths, "arquivo");
  const std::string line_end = LineEndOf(arquivo);
  Status first =
      db.Exec(ctx, LoadStatement(arquivo, reload.work_table(), kSwFields, line_end), arquivo);
  if (first.ok() && LayoutFitted(ctx, db, reload.work_table())) return reload.Swap();

  Status ready = ReadyForSecondAttempt(reload, first);
  if (!ready.ok()) return ready;
  Status second = db.Exec(
      ctx, LoadStatement(arquivo, reload.work_table(), kCanonicalFields, line_end), arquivo);
  if (!second.ok()) return BothFailed(second);
  return reload.Swap();
}

Status suvinilLoader::ResetTables(const Deadline& ctx, db::Handle& db) {
  return ResetBrandTable(ctx, db, kWord);
}

Status suvinilLoader::ValidateInputs(const Paths& paths) const {
  return RequireInput(paths, "arquivo", "informe paths[\"arquivo\"] com o CSV da Suvinil");
}

}  // namespace dosacor::loader
