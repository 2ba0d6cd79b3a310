#include "internals/brands/suvinil.h"

#include "internals/brands/delimited.h"
#include "internals/load/client_ids.h"
#include "internals/load/load_file.h"
#include "internals/load/load_plan.h"
#include "internals/publish/server_rules.h"
#include "pkg/logging/logging.h"

namespace dosacor::loader {
namespace {

Status BothFailed(const Status& second) {
  return Status::Wrap("falha ao carregar arquivo da Suvinil (tentativa SW e canônica): ", second);
}

// A server that reads a 9-field line with the 11-field list does not fail: it leaves the amount
// NULL. The Sherwin-Williams layout fits when more than half of the rows got an amount.
bool LayoutFitted(const Deadline& ctx, db::Handle& db, const std::string& table) {
  Result<std::optional<std::string>> fitted =
      db.QueryValue(ctx, "SELECT COUNT(*) = 0 OR 2 * COUNT(mls) > COUNT(*) FROM " + table);
  if (!fitted.ok()) logging::Abort(fitted.status());
  return fitted.value() == "1";
}

// The two layouts in the order to try them: the one most counted lines have, when they clearly
// have one; else the Sherwin-Williams layout first, judged by its amounts.
struct Attempts {
  std::string_view first, second;
  bool judge_first;
};

Attempts Order(const load::FileLook& look) {
  if (look.Mostly(9)) return {kCanonicalFields, kSwFields, false};
  return {kSwFields, kCanonicalFields, !look.Mostly(11)};
}

}  // namespace

Result<uint64_t> suvinilLoader::Fill(const Filling& into, const Paths& paths) {
  const Deadline& ctx = into.ctx;
  db::Handle& db = into.db;
  // Opened once, the name followed if it is a link (the user named it): what is scanned is what is
  // sent, whatever the name comes to name meanwhile.
  const openfile::File file = openfile::File::Open(Lookup(paths, "arquivo"));
  Status opened = RefuseUnopened(file, "Suvinil");
  if (!opened.ok()) return opened;
  const load::LineLayout sw_lines = DelimitedLines(kSwFields),
                         canonical_lines = DelimitedLines(kCanonicalFields);
  stages::Stages::Timer looking = into.report.stages().Time(report::kLookStage);
  const load::FileLook look = load::LookAt(
      file, /*enclosed=*/true, load::PlanFor(into.rules, file, into.options.connections),
      {sw_lines.shape, *sw_lines.needs, canonical_lines.shape, *canonical_lines.needs});
  looking.Stop();
  auto lines_of = [&](std::string_view fields) {
    return fields == kCanonicalFields ? &canonical_lines : &sw_lines;
  };
  // Either layout fits: a file whose lines mostly have 9 fields is checked against 9.
  Status layout = into.judge.Looked({.look = look,
                                     .path = file.path(),
                                     .brand = "Suvinil",
                                     .fields = look.Mostly(9) ? 9u : 11u,
                                     .layout = "11 ou 9",
                                     .lines = look.Mostly(9) ? &canonical_lines : &sw_lines,
                                     .fd = file.fd()});
  if (!layout.ok()) return layout;
  const Attempts attempts = Order(look);
  auto attempt = [&](std::string_view fields) {
    return load::LoadFile(
        ctx, db,
        [&](int ignore) {
          return LoadStatement(db.dialect(), file.path(), into.work.name(), fields, look.charset(),
                               look.line_end_literal(), ignore);
        },
        file, look);
  };
  std::string_view loaded_fields = attempts.first;
  stages::Stages::Timer loading = into.report.stages().Time("carga", file.path());
  Result<load::LoadedFile> load = attempt(attempts.first);
  // A local load makes the server's objections to the data warnings, so lines of the other layout
  // never fail it: a load the server refused would be refused again, and a delivery refused as
  // such is no layout to try again either. Only the rows it stored tell the layout.
  if (!load.ok()) return load.status();
  if (attempts.judge_first && !LayoutFitted(ctx, db, into.work.name())) {
    into.work.StartOver();
    loaded_fields = attempts.second;
    load = attempt(attempts.second);
    if (!load.ok()) return BothFailed(load.status());
  }
  loading.Stop();
  load::ReportLoaded(into.report, load.value(),
                     load::LineFaultsOf(look, *lines_of(loaded_fields), "Suvinil"));
  Status clean = into.judge.Loaded(load.value().figures);
  if (!clean.ok()) return clean;
  // A stop before the ids are done drops their table with the run's.
  if (std::string table = load::IdsTableOf(db.dialect(), into.work.name()); !table.empty()) {
    into.work.DropWithRun(std::move(table));
  }
  stages::Stages::Timer identifying = into.report.stages().Time("ids");
  Status ids = load::FinishIds(ctx, db, into.work.name(), into.work.name(), kDelimitedKey);
  if (!ids.ok()) return ids;
  return load.value().figures.stored;
}

}  // namespace dosacor::loader
