#include "internals/loader/delimited.h"

#include "internals/loader/conclude.h"
#include "internals/loader/formula_table.h"
#include "internals/loader/load_file.h"
#include "internals/loader/load_plan.h"
#include "internals/loader/server_rules.h"
#include "pkg/logging/logging.h"

namespace dosacor::loader {
namespace {

std::string TableOf(std::string_view word) { return "dosacor_" + std::string(word); }

}  // namespace

std::string LoadStatement(const std::string& path, std::string_view table, std::string_view fields,
                          std::string_view charset, std::string_view line_end, int ignore_lines) {
  std::string q = "LOAD DATA LOCAL INFILE " + PathLiteral(path) + "\n";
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
       "    id = MD5(CONCAT(cor_codigo,'|',produto,'|',base,'|',capacidade));";
  return q;
}

Status LoadBrandFile(const Deadline& ctx, db::Handle& db, const Paths& paths,
                     const RunOptions& options, std::string_view word, std::string_view brand,
                     std::string_view fields, uint64_t field_count) {
  const std::string tabela = TableOf(word);
  Result<SafeReload> begun = SafeReload::Begin(ctx, db, tabela, std::string(brand), options);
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
  Status layout =
      CheckFieldCount(look, brand, field_count, std::to_string(field_count), options.strict);
  if (!layout.ok()) return layout;
  Result<report::FileLoad> load = LoadReported(
      ctx, db,
      [&](int ignore) {
        return LoadStatement(file.path(), reload.work_table(), fields, look.charset(),
                             look.line_end_literal(), ignore);
      },
      file, look);
  if (!load.ok()) logging::Abort(load.status().message());
  Status clean = CheckLoadClean(load.value(), options.strict);
  if (!clean.ok()) return clean;
  return conclusion.value().Run(load.value().stored);
}

Status ResetBrandTable(const Deadline& ctx, db::Handle& db, std::string_view word) {
  const std::string tabela = TableOf(word);
  Status created = db.Exec(ctx, CreateFormulaTable(tabela));
  if (!created.ok()) return created;
  return db.Exec(ctx, "TRUNCATE " + tabela);
}

}  // namespace dosacor::loader
