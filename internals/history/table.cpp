#include "internals/history/table.h"

#include <charconv>

#include "internals/history/delivery.h"
#include "pkg/sql/quote.h"

namespace dosacor::history {
namespace {

// The server's "no such table": read as a history with no row yet.
constexpr unsigned kNoSuchTable = 1146;

// Each column as read: another account may have made any of them (through a view, say) as large
// as the server allows, so none comes back longer than the tool ever writes it. A files list
// longer than the tool writes is not one of its own and reads as NULL.
const std::string& Columns() {
  static const std::string columns = [] {
    auto cut = [](std::string_view expression, unsigned most) {
      return "LEFT(" + std::string(expression) + ", " + std::to_string(most) + ")";
    };
    std::string c =
        cut("id", 32) + ", " + cut("maquina", 64) + ", " + cut("operacao", 64) + ", " +
        cut("resultado", 64) + ", " + cut("DATE_FORMAT(inicio, '%Y-%m-%d %H:%i:%s.%f')", 32) +
        ", " + cut("DATE_FORMAT(fim, '%Y-%m-%d %H:%i:%s.%f')", 32) + ", " + cut("duracao_s", 32) +
        ", " + cut("status_saida", 32) + ", " + cut("mensagem", kMostMessage) + ", " +
        cut("versao", 64) + ", " + cut("usuario_so", 255) + ", " + cut("host", 255) + ", " +
        cut("conta_banco", 400) + ", " + cut("entrega_sha256", 64) + ", " +
        "CASE WHEN LENGTH(arquivos) <= " + std::to_string(kMostFilesJson) + " THEN arquivos END, " +
        cut("catalogo_sha256", 64);
    for (const char* figure : {"linhas_antes", "linhas_depois", "formulas_novas",
                               "formulas_removidas", "formulas_alteradas", "formulas_iguais"}) {
      c += ", " + cut(figure, 32);
    }
    return c;
  }();
  return columns;
}

// The number `text` holds; nullopt for NULL or anything else.
template <typename T>
std::optional<T> Number(const std::optional<std::string>& text) {
  T value{};
  if (!text ||
      std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> Whole(const std::optional<std::string>& text) {
  uint64_t value = 0;
  if (!text) return std::nullopt;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

Row RowOf(const db::Row& r) {
  auto text = [&](size_t i) { return i < r.size() && r[i] ? *r[i] : std::string(); };
  auto whole = [&](size_t i) { return i < r.size() ? Whole(r[i]) : std::nullopt; };
  Row row;
  row.id = whole(0).value_or(0);
  row.machine = text(1);
  row.operation = text(2);
  row.outcome = text(3);
  row.started = text(4);
  row.ended = text(5);
  if (r.size() > 6) row.seconds = Number<double>(r[6]);
  if (r.size() > 7) row.exit_status = Number<int>(r[7]);
  row.message = text(8);
  row.version = text(9);
  row.os_user = text(10);
  row.host = text(11);
  row.account = text(12);
  row.delivery_sha256 = text(13);
  row.files_json = text(14);
  row.catalogue_sha256 = text(15);
  row.rows_before = whole(16);
  row.rows_after = whole(17);
  row.added = whole(18);
  row.removed = whole(19);
  row.changed = whole(20);
  row.unchanged = whole(21);
  return row;
}

Result<std::vector<Row>> Select(const Deadline& ctx, db::Handle& db, const std::string& where,
                                unsigned limit) {
  std::string query = "SELECT " + Columns() + " FROM " + std::string(kTable);
  if (!where.empty()) query += " WHERE " + where;
  query += " ORDER BY id DESC LIMIT " + std::to_string(limit);
  Result<std::vector<db::Row>> rows = db.QueryRows(ctx, query);
  if (!rows.ok()) {
    if (rows.status().server_error() == kNoSuchTable) return std::vector<Row>{};
    return rows.status();
  }
  std::vector<Row> out;
  for (const db::Row& r : rows.value()) {
    // A row without a number for its id is none the tool wrote (a column altered by hand).
    if (r.empty() || !Whole(r[0])) continue;
    out.push_back(RowOf(r));
  }
  return out;
}

std::string OfMachine(std::string_view machine) {
  return machine.empty() ? "" : "maquina = " + sql::Literal(machine);
}

}  // namespace

std::string_view Word(Outcome outcome) {
  switch (outcome) {
    case Outcome::kRunning:
      return "em_andamento";
    case Outcome::kConcluded:
      return "concluida";
    case Outcome::kUnchanged:
      return "sem_mudancas";
    case Outcome::kRefused:
      return "recusada";
    case Outcome::kFailed:
      return "falhou";
    case Outcome::kInterrupted:
      return "interrompida";
    case Outcome::kAbandoned:
      return "abandonada";
  }
  return "falhou";
}

std::string CreateStatement() {
  return "CREATE TABLE IF NOT EXISTS " + std::string(kTable) +
         " (\n"
         "  id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
         "  maquina VARCHAR(32) NOT NULL,\n"
         "  operacao VARCHAR(" +
         std::to_string(kOperationWidth) +
         ") NOT NULL,\n"
         "  inicio DATETIME(6) NOT NULL,\n"
         "  fim DATETIME(6) NULL,\n"
         "  duracao_s DECIMAL(12,3) NULL,\n"
         "  resultado VARCHAR(16) NOT NULL,\n"
         "  status_saida SMALLINT NULL,\n"
         "  mensagem TEXT NULL,\n"
         "  versao VARCHAR(32) NOT NULL,\n"
         "  usuario_so VARCHAR(255) NULL,\n"
         "  host VARCHAR(255) NULL,\n"
         "  conta_banco VARCHAR(400) NULL,\n"
         "  entrega_sha256 CHAR(64) NULL,\n"
         "  arquivos LONGTEXT NULL,\n"
         "  linhas_antes BIGINT UNSIGNED NULL,\n"
         "  linhas_depois BIGINT UNSIGNED NULL,\n"
         "  formulas_novas BIGINT UNSIGNED NULL,\n"
         "  formulas_removidas BIGINT UNSIGNED NULL,\n"
         "  formulas_alteradas BIGINT UNSIGNED NULL,\n"
         "  formulas_iguais BIGINT UNSIGNED NULL,\n"
         "  catalogo_sha256 CHAR(64) NULL,\n"
         "  PRIMARY KEY (id),\n"
         "  KEY maquina_id (maquina, id)\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
}

Status WidenOperation(const Deadline& ctx, db::Handle& db) {
  Result<std::optional<std::string>> width = db.QueryValue(
      ctx,
      "SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
      "DATABASE() AND TABLE_NAME = " +
          sql::Literal(kTable) + " AND COLUMN_NAME = 'operacao'");
  if (!width.ok()) return width.status();
  // Asked first: an ALTER on every run would wait for the table's readers each time.
  std::optional<uint64_t> now = Whole(width.value());
  if (!now || *now >= kOperationWidth) return Status();
  return db.Exec(ctx, "ALTER TABLE " + std::string(kTable) + " MODIFY operacao VARCHAR(" +
                          std::to_string(kOperationWidth) + ") NOT NULL");
}

Result<std::vector<Row>> LastRuns(const Deadline& ctx, db::Handle& db, std::string_view machine,
                                  unsigned limit) {
  return Select(ctx, db, OfMachine(machine), limit);
}

Result<std::optional<Row>> LastConcluded(const Deadline& ctx, db::Handle& db,
                                         std::string_view machine, std::string_view operation) {
  Result<std::vector<Row>> rows = Select(
      ctx, db,
      OfMachine(machine) + " AND resultado = 'concluida' AND operacao = " + sql::Literal(operation),
      1);
  if (!rows.ok()) return rows.status();
  if (rows.value().empty()) return std::optional<Row>();
  return std::optional<Row>(rows.value().front());
}

Result<std::vector<Row>> LiveCatalogues(const Deadline& ctx, db::Handle& db,
                                        std::string_view machine) {
  std::string where = "id IN (SELECT MAX(id) FROM " + std::string(kTable) +
                      " WHERE resultado = 'concluida' AND operacao IN ('importacao', 'reversao')";
  if (!machine.empty()) where += " AND " + OfMachine(machine);
  where += " GROUP BY maquina)";
  return Select(ctx, db, where, 1000);
}

}  // namespace dosacor::history
