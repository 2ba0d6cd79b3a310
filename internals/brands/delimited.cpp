#include "internals/brands/delimited.h"

#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "internals/brands/stored_rows.h"
#include "internals/load/client_ids.h"
#include "internals/load/load_file.h"
#include "internals/load/load_plan.h"
#include "internals/publish/server_rules.h"
#include "internals/publish/work_table.h"
#include "pkg/logging/logging.h"
#include "pkg/sql/quote.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {

std::string LoadStatement(const db::Dialect& server, const std::string& path,
                          std::string_view table, std::string_view fields, std::string_view charset,
                          std::string_view line_end, int ignore_lines) {
  std::string q = "LOAD DATA LOCAL INFILE " + sql::Literal(path) + "\n";
  q += "INTO TABLE " + std::string(table) + "\n";
  q += "CHARACTER SET " + std::string(charset) + "\n";
  q += "FIELDS TERMINATED BY ';' ENCLOSED BY '\"' ESCAPED BY '\\\\'\n";
  q += "LINES TERMINATED BY '" + std::string(line_end) + "'\n";
  q += "IGNORE " + std::to_string(ignore_lines) + " LINES\n";
  q += std::string(fields) + "\n";
  q += "SET colecao = UPPER(TRIM(colecao)),\n"
       "    cor_codigo = UPPER(TRIM(cor_codigo)),\n"
       "    cor_nome = TRIM(cor_nome),\n"
       "    produto = UPPER(TRIM(produto)),\n"
       "    base = UPPER(TRIM(base)),\n"
       "    embalagem = UPPER(TRIM(embalagem)),\n"
       "    corante = UPPER(TRIM(corante)),\n"
       "    mls = REPLACE(@vmls, ',', '.'),\n"
       "    id = " +
       load::IdOf(server, kDelimitedKey) + ";";
  return q;
}

Status RefuseUnopened(const openfile::File& file, std::string_view brand) {
  if (file.ok()) return Status();
  const std::string quoted = unicode::Quote(file.path());
  // The delivery's file is the operator's to fix, whatever kept it from being opened.
  struct stat info {};
  if (::stat(file.path().c_str(), &info) != 0) {
    if (errno != ENOENT) return Status::Input(file.error().message());
    return Status::Input("o arquivo " + quoted + " não existe; confira o caminho dado em -arquivo");
  }
  const std::string wanted = "; -arquivo pede o arquivo CSV da " + std::string(brand);
  if (S_ISDIR(info.st_mode)) return Status::Input(quoted + " é uma pasta" + wanted);
  if (!S_ISREG(info.st_mode)) return Status::Input(quoted + " não é um arquivo comum" + wanted);
  return Status::Input(file.error().message());
}

load::LineLayout DelimitedLines(std::string_view fields) {
  load::LineLayout lines =
      load::LineLayoutOf(fields, {"cor_codigo", "produto", "base", "capacidade"}, {"vmls"},
                         /*required=*/true);
  // A formula without its colourant is no formula, though the key does not hold it.
  textscan::Layout needs = lines.shape;
  needs.keys = load::LineLayoutOf(fields, {"corante"}, {}, false).shape.keys;
  lines.needs = needs;
  return lines;
}

Result<uint64_t> LoadBrandFile(const Filling& into, const Paths& paths, std::string_view brand,
                               std::string_view fields, uint64_t field_count) {
  const options::RunOptions& options = into.options;
  // Opened once, the name followed if it is a link (the user named it): what is scanned is what is
  // sent, whatever the name comes to name meanwhile.
  const openfile::File file = openfile::File::Open(Lookup(paths, "arquivo"));
  Status opened = RefuseUnopened(file, brand);
  if (!opened.ok()) return opened;
  const load::LineLayout lines = DelimitedLines(fields);
  const std::optional<FieldTargets> targets = FieldTargetsOf(fields);
  Result<std::optional<StoredForm>> form =
      targets ? ReadStoredForm(into.ctx, into.db, into.work.name())
              : Result<std::optional<StoredForm>>(std::optional<StoredForm>());
  if (!form.ok()) return form.status();
  // Rows that come converted cost the server so little that loads of one table side by side only
  // hold each other up: one connection sends them, unless the user asked for more.
  const unsigned connections = options.connections == 0 && form.value() ? 1 : options.connections;
  const load::LoadPlan plan = load::PlanFor(into.rules, file, connections);
  const std::string layout_fields = std::to_string(field_count);
  auto judged = [&](const load::FileLook& look) {
    return into.judge.Looked({.look = look,
                              .path = file.path(),
                              .brand = brand,
                              .fields = field_count,
                              .layout = layout_fields,
                              .lines = &lines,
                              .fd = file.fd()});
  };
  std::optional<load::FileLook> look;
  const auto statement = [&](int ignore) {
    return LoadStatement(into.db.dialect(), file.path(), into.work.name(), fields, look->charset(),
                         look->line_end_literal(), ignore);
  };
  stages::Stages& stages = into.report.stages();
  std::unique_ptr<load::Conversion> conversion;
  std::optional<Result<load::LoadedFile>> early;
  if (form.value() && plan.parts == 1) {
    // Rows the client converts need no word of the look to be sent: they go while the file is
    // looked at, as its first 64 KiB suggest it is encoded and ends its lines. The look's verdicts
    // then come as they would have before any load, its refusals first; a wrong guess sends the
    // file again, as the look says.
    const load::FileLook guess = load::LookAtStart(file, /*enclosed=*/true);
    conversion =
        ConversionOf(*form.value(), *targets, guess, file.path(), into.work.name(), into.digests);
    if (conversion) {
      stages::Stages::Timer loading = stages.Time("carga", file.path());
      std::thread looking([&] {
        stages::Stages::Timer timed = stages.Time(report::kLookStage);
        look = load::LookAt(file, /*enclosed=*/true, plan, lines.Shapes());
      });
      load::ConvertedSend sent = load::SendConverted(into.ctx, into.db, *conversion, file,
                                                     textscan::Chunk{0, UINT64_MAX, 1}, true);
      looking.join();
      Status layout = judged(*look);
      if (!layout.ok()) return layout;
      if (!sent.outcome.ok()) return sent.outcome.status();
      if (look->charset() == guess.charset() &&
          look->line_end_literal() == guess.line_end_literal()) {
        early = load::FinishWholeConverted(into.ctx, into.db, statement, *conversion, file, *look,
                                           std::move(sent));
      } else {
        Status emptied = into.db.Exec(into.ctx, "TRUNCATE " + into.work.name());
        if (!emptied.ok()) return emptied;
        if (into.digests) into.digests->Reset();
        conversion = ConversionOf(*form.value(), *targets, *look, file.path(), into.work.name(),
                                  into.digests);
      }
    }
  }
  if (!look) {
    stages::Stages::Timer looking = stages.Time(report::kLookStage);
    look = load::LookAt(file, /*enclosed=*/true, plan, lines.Shapes());
    looking.Stop();
    Status layout = judged(*look);
    if (!layout.ok()) return layout;
    if (form.value()) {
      conversion =
          ConversionOf(*form.value(), *targets, *look, file.path(), into.work.name(), into.digests);
    }
  }
  load::Conversion* converted = conversion.get();
  stages::Stages::Timer loading = stages.Time("carga", file.path());
  Result<report::FileLoad> load = Status();
  if (early && early->ok()) {
    load::ReportLoaded(into.report, early->value(), load::LineFaultsOf(*look, lines, brand));
    load = early->value().figures;
  } else if (early) {
    load = early->status();
  } else {
    load = load::LoadReported(into.report, into.ctx, into.db, statement, file, *look,
                              load::LineFaultsOf(*look, lines, brand), converted);
  }
  loading.Stop();
  // A load the server refused ends the run as any brand's does: a returned error.
  if (!load.ok()) return load.status();
  Status clean = into.judge.Loaded(load.value());
  if (!clean.ok()) return clean;
  // Rows the server converted itself carry its ids, and the sums miss them.
  const bool all_converted = converted && converted->rows.load() == load.value().stored;
  if (!all_converted && into.digests) into.digests->Spoil();
  // A stop before the ids are done drops their table with the run's.
  if (std::string table = load::IdsTableOf(into.db.dialect(), into.work.name()); !table.empty()) {
    into.work.DropWithRun(std::move(table));
  }
  stages::Stages::Timer identifying = into.report.stages().Time("ids");
  // Rows that all came converted carry their true ids already.
  if (all_converted) return load.value().stored;
  Status ids =
      load::FinishIds(into.ctx, into.db, into.work.name(), into.work.name(), kDelimitedKey);
  if (!ids.ok()) return ids;
  return load.value().stored;
}

Status ResetBrandTable(const Deadline& ctx, db::Handle& db, std::string_view word) {
  const std::string tabela = "dosacor_" + std::string(word);
  Status created = db.Exec(ctx, publish::CreateFormulaTable(tabela));
  if (!created.ok()) return created;
  return db.Exec(ctx, "TRUNCATE " + tabela);
}

}  // namespace dosacor::loader
