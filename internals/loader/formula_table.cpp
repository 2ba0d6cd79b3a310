#include "internals/loader/formula_table.h"

#include <exception>
#include <utility>

#include "internals/loader/loader.h"
#include "pkg/logging/logging.h"

namespace dosacor::loader {

std::string CreateFormulaTable(std::string_view table) {
  return "CREATE TABLE IF NOT EXISTS " + std::string(table) +
         " (\n"
         "  colecao VARCHAR(60),\n"
         "  cor_codigo VARCHAR(40),\n"
         "  cor_nome VARCHAR(200),\n"
         "  produto VARCHAR(200),\n"
         "  base VARCHAR(10),\n"
         "  embalagem VARCHAR(40),\n"
         "  capacidade INT,\n"
         "  corante VARCHAR(40),\n"
         "  mls DECIMAL(10,2),\n"
         "  id CHAR(36),\n"
         "  KEY idx_cor_codigo (cor_codigo),\n"
         "  KEY idx_produto (produto),\n"
         "  KEY idx_prod_base_cap (produto, base, capacidade)\n"
         ") ENGINE=InnoDB DEFAULT CHARSET=latin1;";
}

SafeReload::SafeReload(const Deadline& ctx, db::Handle& db, std::string table, std::string brand)
    : ctx_(ctx),
      db_(&db),
      table_(std::move(table)),
      work_(table_ + "_carga"),
      old_(table_ + "_anterior"),
      brand_(std::move(brand)) {}

SafeReload::SafeReload(SafeReload&& other) noexcept
    : ctx_(other.ctx_),
      db_(other.db_),
      table_(std::move(other.table_)),
      work_(std::move(other.work_)),
      old_(std::move(other.old_)),
      brand_(std::move(other.brand_)),
      held_(std::exchange(other.held_, false)),
      holder_(std::move(other.holder_)),
      serial_(other.serial_) {}

SafeReload::~SafeReload() {
  if (std::uncaught_exceptions() == 0) Release();
}

Result<SafeReload> SafeReload::Begin(const Deadline& ctx, db::Handle& db, std::string table,
                                     std::string brand) {
  SafeReload reload(ctx, db, std::move(table), std::move(brand));
  Result<bool> locked = reload.Lock();
  if (!locked.ok()) logging::Abort(locked.status().message());
  if (!locked.value()) return reload.BusyError();
  return reload;
}

void SafeReload::PrepareWorkTable() {
  MustExec(ctx_, *db_, "DROP TABLE IF EXISTS " + work_ + ", " + old_);
  MustExec(ctx_, *db_, "CREATE TABLE " + work_ + " LIKE " + table_);
}

Result<bool> SafeReload::Hold() {
  Result<std::optional<std::string>> ours =
      db_->QueryValue(ctx_, "SELECT IS_USED_LOCK(" + LockName() + ") <=> CONNECTION_ID()");
  if (!ours.ok()) return ours.status();
  if (ours.value() != "1") return Lock();
  held_ = true;
  serial_ = db_->connection_serial();
  return true;
}

Status SafeReload::Swap() {
  Result<bool> held = Hold();
  if (!held.ok()) logging::Abort(held.status().message());
  if (!held.value()) return BusyError();
  MustExec(ctx_, *db_, "RENAME TABLE " + table_ + " TO " + old_ + ", " + work_ + " TO " + table_);
  MustExec(ctx_, *db_, "DROP TABLE " + old_);
  Release();
  return Status();
}

Status SafeReload::BusyError() const {
  return Status::Error("outra importação da " + brand_ +
                       " está em andamento neste banco; tente de novo quando ela terminar");
}

Result<bool> SafeReload::Lock() {
  held_ = false;
  // The server frees the lock of a closed connection only once it has noticed the close; waiting
  // a little is right when the holder is our own former connection, and only then.
  const std::string wait =
      holder_.empty() ? "0" : "IF(IS_USED_LOCK(" + LockName() + ") <=> " + holder_ + ", 10, 0)";
  Result<std::optional<std::string>> got = db_->QueryValue(
      ctx_, "SELECT IF(GET_LOCK(" + LockName() + ", " + wait + ") = 1, CONNECTION_ID(), 0)");
  if (!got.ok()) return got.status();
  if (got.value().value_or("0") == "0") return false;
  held_ = true;
  holder_ = *got.value();
  serial_ = db_->connection_serial();
  return true;
}

// Lost with a re-opened connection: the new one never held it and has nothing to give back.
void SafeReload::Release() {
  if (!held_ || db_->connection_serial() != serial_) return;
  held_ = false;
  (void)db_->Exec(ctx_, "DO RELEASE_LOCK(" + LockName() + ")");
}

// Lock names are server-wide and at most 64 characters: the table tells the brand, the digest of
// the database name keeps the length fixed.
std::string SafeReload::LockName() const {
  return "CONCAT('" + table_ + ".', MD5(IFNULL(DATABASE(), '')))";
}

}  // namespace dosacor::loader
