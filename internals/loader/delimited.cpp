#include "internals/loader/delimited.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "internals/loader/formula_table.h"

namespace dosacor::loader {
namespace {

std::string TableOf(std::string_view word) { return "dosacor_" + std::string(word); }

}  // namespace

std::string LineEndOf(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return "\\n";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return "\\n";
  int previous = EOF;
  for (int c; (c = std::getc(file.get())) != EOF; previous = c) {
    if (c == '\n') return previous == '\r' ? "\\r\\n" : "\\n";
  }
  return "\\n";
}

std::string LoadStatement(const std::string& path, std::string_view table, std::string_view fields,
                          std::string_view line_end) {
  std::string q = "LOAD DATA LOCAL INFILE " + PathLiteral(path) + "\n";
  q += "INTO TABLE " + std::string(table) + "\n";
  q += "CHARACTER SET latin1\n";
  q += "FIELDS TERMINATED BY ';' ENCLOSED BY '\"' ESCAPED BY '\\\\'\n";
  q += "LINES TERMINATED BY '" + std::string(line_end) + "'\n";
  q += "IGNORE 1 LINES\n";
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

Status LoadBrandFile(const Deadline& ctx, db::Handle& db, const Paths& paths, std::string_view word,
                     std::string_view brand, std::string_view fields) {
  const std::string tabela = TableOf(word);
  Result<SafeReload> reload = SafeReload::Begin(ctx, db, tabela, std::string(brand));
  if (!reload.ok()) return reload.status();
  MustExec(ctx, db, CreateFormulaTable(tabela));
  reload.value().PrepareWorkTable();
  const std::string arquivo = Lookup(paths, "arquivo");
  MustExec(ctx, db, LoadStatement(arquivo, reload.value().work_table(), fields, LineEndOf(arquivo)),
           arquivo);
  return reload.value().Swap();
}

Status ResetBrandTable(const Deadline& ctx, db::Handle& db, std::string_view word) {
  const std::string tabela = TableOf(word);
  Status created = db.Exec(ctx, CreateFormulaTable(tabela));
  if (!created.ok()) return created;
  return db.Exec(ctx, "TRUNCATE " + tabela);
}

}  // namespace dosacor::loader
