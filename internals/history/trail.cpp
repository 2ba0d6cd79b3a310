#include "internals/history/trail.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "internals/compare/kept_fingerprint.h"
#include "internals/publish/owned_tables.h"
#include "pkg/db/answer.h"
#include "pkg/logging/logging.h"
#include "pkg/sql/quote.h"
#include "pkg/timefmt/timefmt.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::history {
namespace {

// The history waits on nothing the run does not: a write that takes longer is given up.
constexpr auto kWriteTimeout = std::chrono::seconds(10);

constexpr auto kConnectTimeout = std::chrono::seconds(5);

// Another account that locks the history must not hold the run (which holds the brand's lock
// meanwhile): each wait on it is as short as a wait on the brand table's rows.
constexpr int kLockWaitSeconds = 5;

// Of the brand's runs left "em_andamento", how many are named in a note each.
constexpr size_t kMostAbandonedNamed = 10;

// The ids the tool gives its rows stay below this; one above (another account's) may have used
// up the server's counter.
constexpr uint64_t kOwnIdsBelow = uint64_t{1} << 63;
constexpr unsigned kAutoIncrementFailed = 1467;
constexpr unsigned kDuplicateKey = 1062;

// What the tool reads and writes of the history, each with the type it creates it with: a table
// that lacks one, or has it of another type, is not the tool's.
constexpr std::pair<std::string_view, std::string_view> kLayout[] = {
    {"id", "bigint"},
    {"maquina", "varchar"},
    {"operacao", "varchar"},
    {"inicio", "datetime"},
    {"fim", "datetime"},
    {"duracao_s", "decimal"},
    {"resultado", "varchar"},
    {"status_saida", "smallint"},
    {"mensagem", "text"},
    {"versao", "varchar"},
    {"usuario_so", "varchar"},
    {"host", "varchar"},
    {"conta_banco", "varchar"},
    {"entrega_sha256", "char"},
    {"arquivos", "longtext"},
    {"linhas_antes", "bigint"},
    {"linhas_depois", "bigint"},
    {"formulas_novas", "bigint"},
    {"formulas_removidas", "bigint"},
    {"formulas_alteradas", "bigint"},
    {"formulas_iguais", "bigint"},
    {"catalogo_sha256", "char"},
};

std::string OsUser() {
  struct passwd entry {
  }, *found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) {
    return found->pw_name;
  }
  const char* user = std::getenv("USER");
  return user ? user : std::to_string(::geteuid());
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The comment a published table carries: the delivery it was loaded from.
std::string SealOf(const std::string& delivery) { return "dosacor entrega " + delivery; }

std::string OrNull(const std::string& text) { return text.empty() ? "NULL" : sql::Literal(text); }

template <typename T>
std::string OrNull(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "NULL";
}

// The local time of a row's UTC instant as the skip's message writes it.
std::string LocalMinute(const std::string& utc) {
  std::optional<timefmt::Clock::time_point> at = timefmt::ParseUtcDatetime(utc);
  return at ? timefmt::Local(*at, "%d/%m/%Y %H:%M") : utc;
}

bool SameNamesAndSizes(const std::vector<DeliveryFile>& a, const std::vector<DeliveryFile>& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].size != b[i].size) return false;
  }
  return true;
}

}  // namespace

std::string_view Category(const Status& error) {
  switch (error.kind()) {
    case Status::Kind::kInput:
      return "entrada";
    case Status::Kind::kLimit:
      return "limite";
    case Status::Kind::kBusy:
      return "ocupado";
    case Status::Kind::kStopped:
    case Status::Kind::kDeadline:
      return "parado";
    case Status::Kind::kOk:
    case Status::Kind::kServer:
    case Status::Kind::kClient:
    case Status::Kind::kError:
      break;
  }
  return "servidor";
}

Outcome OutcomeOf(std::string_view category) {
  if (category == "entrada" || category == "limite") return Outcome::kRefused;
  if (category == "parado") return Outcome::kInterrupted;
  return Outcome::kFailed;
}

Trail::Trail(const loader::Loader& brand, loader::Paths paths, std::string operation,
             report::Events& report)
    : brand_(brand), paths_(std::move(paths)), operation_(std::move(operation)), report_(report) {}

Trail::~Trail() = default;

void Trail::Attach(const db::Handle& run) {
  std::lock_guard lock(mutex_);
  conn_ = run.Sibling(kConnectTimeout);
}

void Trail::Note(const std::string& what, const Status& error) {
  report_.Note("histórico não gravado (" + what + "): " + error.message());
}

void Trail::Begin() {
  std::lock_guard lock(mutex_);
  if (!conn_ || id_) return;
  const Deadline ctx = Deadline::After(kWriteTimeout);
  Status done = ShortWaits(ctx);
  if (done.ok()) done = conn_->Exec(ctx, CreateStatement());
  if (done.ok()) done = WidenOperation(ctx, *conn_);
  if (done.ok()) done = Trusted(ctx);
  if (done.ok()) done = MarkAbandoned(ctx);
  Result<uint64_t> id = done.ok() ? Insert(ctx) : Result<uint64_t>(done);
  if (!id.ok()) {
    // A history that is not the tool's, or not reachable in time, decides nothing: without the
    // run's row, nothing more is written, and no delivery is skipped on its word.
    return Note("início", id.status());
  }
  id_ = id.value();
  report_.SetHistoryId(*id_);
}

Status Trail::ShortWaits(const Deadline& ctx) {
  const std::string wait = std::to_string(kLockWaitSeconds);
  return conn_->Exec(
      ctx, "SET SESSION lock_wait_timeout = " + wait + ", innodb_lock_wait_timeout = " + wait);
}

Status Trail::Trusted(const Deadline& ctx) {
  Result<std::string> foreign =
      publish::ForeignOwnedTable(ctx, *conn_, {.names = {std::string(kTable)}});
  if (!foreign.ok()) return foreign.status();
  if (!foreign.value().empty()) return Status::Error(foreign.value());
  const std::string here = "DATABASE() AND EVENT_OBJECT_TABLE = " + sql::Literal(kTable);
  Result<std::vector<db::Row>> triggers = conn_->QueryRows(
      ctx,
      "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = " + here +
          " ORDER BY TRIGGER_NAME LIMIT 1",
      1);
  if (!triggers.ok()) return triggers.status();
  if (!triggers.value().empty() && !triggers.value().front().empty()) {
    const std::string name = triggers.value().front()[0].value_or("");
    return Status::Error(std::string(kTable) + " tem o gatilho " + name +
                         ", que poderia reescrever o que o dosacor grava: apague-o (DROP TRIGGER " +
                         name + ") e rode de novo");
  }
  Result<std::vector<db::Row>> columns = conn_->QueryRows(
      ctx,
      "SELECT LEFT(COLUMN_NAME, 64), LEFT(DATA_TYPE, 64), LEFT(COLUMN_TYPE, 64) FROM "
      "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
          sql::Literal(kTable) + " LIMIT 1000",
      1000);
  if (!columns.ok()) return columns.status();
  std::map<std::string, std::pair<std::string, std::string>> found;
  for (const db::Row& c : columns.value()) {
    if (c.size() < 3 || !c[0]) continue;
    found[unicode::SimpleLower(*c[0])] = {c[1].value_or(""), c[2].value_or("")};
  }
  for (const auto& [name, type] : kLayout) {
    auto at = found.find(std::string(name));
    const bool unsigned_id =
        name != "id" ||
        (at != found.end() && at->second.second.find("unsigned") != std::string::npos);
    if (at == found.end() || at->second.first != type || !unsigned_id) {
      return Status::Error(std::string(kTable) + " não tem o formato do dosacor (a coluna " +
                           std::string(name) + " " +
                           (at == found.end() ? "não existe" : "é " + at->second.second) +
                           "): apague-a ou dê outro nome a ela e rode de novo");
    }
  }
  return Status();
}

// One statement marks them all, and no value read back from the table goes into it.
Status Trail::MarkAbandoned(const Deadline& ctx) {
  const std::string left_running =
      " WHERE maquina = " + sql::Literal(brand_.MachineID()) + " AND resultado = 'em_andamento'";
  Result<std::vector<db::Row>> left = conn_->QueryRows(
      ctx,
      "SELECT LEFT(id, 32), DATE_FORMAT(inicio, '%Y-%m-%d %H:%i:%s') FROM " + std::string(kTable) +
          left_running + " ORDER BY id LIMIT " + std::to_string(kMostAbandonedNamed + 1),
      kMostAbandonedNamed + 1);
  if (!left.ok()) return left.status();
  if (left.value().empty()) return Status();
  std::vector<std::pair<uint64_t, std::string>> named;
  for (const db::Row& row : left.value()) {
    Result<uint64_t> id = db::WholeNumber(row.empty() ? std::nullopt : row[0],
                                          "o número de uma execução no histórico");
    if (!id.ok()) return id.status();
    named.emplace_back(id.value(), row.size() > 1 ? row[1].value_or("") : "");
  }
  Status marked = conn_->Exec(
      ctx, "UPDATE " + std::string(kTable) + " SET resultado = 'abandonada'" + left_running);
  if (!marked.ok()) return marked;
  for (size_t i = 0; i < named.size() && i < kMostAbandonedNamed; ++i) {
    const auto& [id, started] = named[i];
    std::optional<timefmt::Clock::time_point> at = timefmt::ParseUtcDatetime(started);
    report_.Note("a execução " + std::to_string(id) + " da " + brand_.BrandName() +
                 " no histórico, iniciada em " +
                 (at ? timefmt::Local(*at, "%d/%m/%Y %H:%M:%S") : started) +
                 ", terminou sem registrar o fim; ficou marcada como abandonada");
  }
  if (named.size() > kMostAbandonedNamed) {
    report_.Note("outras execuções da " + brand_.BrandName() +
                 " no histórico também terminaram sem registrar o fim e ficaram marcadas como "
                 "abandonadas");
  }
  return Status();
}

// The server numbers the row; when its counter is used up (a row of another account's at the
// top of the range), the row takes the number after the largest below the tool's range instead,
// found again a few times should another run take it meanwhile.
Result<uint64_t> Trail::Insert(const Deadline& ctx) {
  const std::string values = sql::Literal(brand_.MachineID()) + ", " + sql::Literal(operation_) +
                             ", " + sql::Literal(timefmt::UtcDatetime(report_.started())) +
                             ", 'em_andamento', " + sql::Literal(DOSACOR_VERSION) + ", " +
                             sql::Literal(OsUser()) + ", " + sql::Literal(HostName()) +
                             ", CURRENT_USER()";
  constexpr std::string_view kColumns =
      "maquina, operacao, inicio, resultado, versao, usuario_so, host, conta_banco";
  // Without an id the server numbers the row; with one, it is a number the run chose.
  auto statement = [&](std::optional<uint64_t> id) {
    return "INSERT INTO " + std::string(kTable) + " (" + (id ? "id, " : "") +
           std::string(kColumns) + ") VALUES (" + (id ? std::to_string(*id) + ", " : "") + values +
           ")";
  };
  Status done = conn_->Exec(ctx, statement(std::nullopt));
  if (done.ok()) {
    Result<std::optional<std::string>> id = conn_->QueryValue(ctx, "SELECT LAST_INSERT_ID()");
    if (!id.ok()) return id.status();
    return db::WholeNumber(id.value(), "o número da execução no histórico");
  }
  // MariaDB says the counter cannot be read; MySQL gives the top number again, a duplicate.
  if (done.server_error() != kAutoIncrementFailed && done.server_error() != kDuplicateKey) {
    return done;
  }
  uint64_t below = kOwnIdsBelow;
  for (int attempt = 0; attempt < 8; ++attempt) {
    Result<std::optional<std::string>> top =
        conn_->QueryValue(ctx, "SELECT COALESCE(MAX(id), 0) FROM " + std::string(kTable) +
                                   " WHERE id < " + std::to_string(below));
    if (!top.ok()) return top.status();
    Result<uint64_t> largest = db::WholeNumber(top.value(), "o maior número do histórico");
    if (!largest.ok()) return largest.status();
    const uint64_t id = largest.value() + 1;
    done = conn_->Exec(ctx, statement(id));
    if (done.ok()) return id;
    if (done.server_error() != kDuplicateKey) return done;
    below = largest.value();
  }
  return done;
}

bool Trail::Unchanged(const Deadline& ctx, db::Handle& db, const std::string& table) {
  Result<std::optional<Row>> last = std::optional<Row>();
  {
    std::lock_guard lock(mutex_);
    // Only a history that Begin found to be the tool's, read with its short waits, decides.
    if (!conn_ || !id_) return false;
    last = LastConcluded(Deadline::After(kWriteTimeout), *conn_, brand_.MachineID(), "importacao");
  }
  if (!last.ok()) {
    report_.Note("o histórico não foi lido a tempo, e a entrega é importada: " +
                 last.status().message());
    return false;
  }
  if (!last.value() || last.value()->catalogue_sha256.empty()) return false;
  const Row& published = *last.value();
  Result<Listed> listed = ListDelivery(brand_, paths_);
  if (!listed.ok()) return false;
  if (!SameNamesAndSizes(listed.value().files, ParseFilesJson(published.files_json))) return false;
  // The server sums the live table up on a connection of its own while the files are hashed here.
  std::unique_ptr<db::Handle> summing = db.Worker();
  Result<std::string> live = Status::Error("");
  std::thread beside([&] { live = compare::ReadKeptFingerprint(ctx, *summing, table); });
  const Status hashed = HashDelivery(&listed.value());
  beside.join();
  if (!hashed.ok()) return false;
  const std::string delivery = Fingerprint(listed.value().files);
  if (delivery != published.delivery_sha256) return false;
  Result<std::optional<std::string>> seal = db.QueryValue(
      ctx,
      "SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME = " +
          sql::Literal(table));
  if (!seal.ok() || seal.value() != SealOf(delivery)) return false;
  if (!live.ok() || live.value() != published.catalogue_sha256) return false;
  logging::Log("a entrega da " + brand_.BrandName() + " é a mesma publicada em " +
               LocalMinute(published.ended) + " (sha256 " + delivery.substr(0, 8) +
               "); nada foi trocado");
  if (published.rows_after) report_.TableKept(table, *published.rows_after);
  std::lock_guard lock(mutex_);
  unchanged_files_ = std::move(listed.value().files);
  catalogue_ = live.value();
  return true;
}

Status Trail::Seal(const Deadline& ctx, db::Handle& db, const std::string& work) {
  const std::string delivery = Fingerprint(LoadedFiles(brand_, paths_, report_.Summarize()));
  if (delivery.empty()) return Status();
  return db.Exec(ctx, "ALTER TABLE " + work + " COMMENT = " + sql::Literal(SealOf(delivery)));
}

bool Trail::unchanged() const {
  std::lock_guard lock(mutex_);
  return unchanged_files_.has_value();
}

void Trail::SetCatalogue(std::string fingerprint) {
  std::lock_guard lock(mutex_);
  catalogue_ = std::move(fingerprint);
}

void Trail::Complete(Outcome outcome, int exit_status, std::string_view category,
                     const std::string& message) {
  std::lock_guard lock(mutex_);
  if (completed_) return;
  completed_ = true;
  const bool failed = outcome != Outcome::kConcluded && outcome != Outcome::kUnchanged;
  stages::Stages::Timer timed = report_.stages().Time("historico");
  report_.SetEnding({std::string(Word(outcome)), exit_status, std::string(failed ? category : "")});
  const Deadline ctx = Deadline::After(kWriteTimeout);
  report::Summary summary = report_.Summarize();
  if (conn_ && !summary.rows_after) {
    Result<std::optional<std::string>> rows =
        conn_->QueryValue(ctx, "SELECT COUNT(*) FROM " + Table());
    Result<uint64_t> count = rows.ok() ? db::WholeNumber(rows.value(), "a contagem de " + Table())
                                       : Result<uint64_t>(rows.status());
    if (count.ok() && rows.value()) {
      report_.TableKept(Table(), count.value());
      summary = report_.Summarize();
    }
  }
  if (!conn_ || !id_) return;
  const std::vector<DeliveryFile> files =
      unchanged_files_ ? *unchanged_files_ : LoadedFiles(brand_, paths_, summary);
  std::string files_json = FilesJson(files);
  if (files_json.size() > kMostFilesJson) {
    report_.Note("a lista dos " + std::to_string(files.size()) +
                 " arquivos da entrega é grande demais para o histórico: só a impressão digital "
                 "dela foi gravada");
    files_json.clear();
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
  const std::optional<report::Changes>& c = summary.changes;
  auto count = [&](uint64_t report::Changes::*field) {
    return c ? std::to_string((*c).*field) : std::string("NULL");
  };
  const std::string update =
      "UPDATE " + std::string(kTable) +
      " SET fim = " + sql::Literal(timefmt::UtcDatetime(timefmt::Clock::now())) +
      ", duracao_s = " + seconds + ", resultado = " + sql::Literal(Word(outcome)) +
      ", status_saida = " + std::to_string(exit_status) + ", mensagem = " + OrNull(message) +
      ", entrega_sha256 = " + OrNull(Fingerprint(files)) +
      ", arquivos = " + (files_json.empty() ? std::string("NULL") : sql::Literal(files_json)) +
      ", linhas_antes = " + OrNull(summary.rows_before) +
      ", linhas_depois = " + OrNull(summary.rows_after) +
      ", formulas_novas = " + count(&report::Changes::added) +
      ", formulas_removidas = " + count(&report::Changes::removed) +
      ", formulas_alteradas = " + count(&report::Changes::changed) +
      ", formulas_iguais = " + count(&report::Changes::unchanged) +
      ", catalogo_sha256 = " + OrNull(catalogue_) + " WHERE id = " + std::to_string(*id_);
  // Looked at again: a trigger made during the run would rewrite how it ended.
  Status done = Trusted(ctx);
  if (done.ok()) done = conn_->Exec(ctx, update);
  if (!done.ok()) Note("fim", done);
  if (report_.keeps_recent_runs()) report_.SetRecentRuns(RecentRuns(ctx, *conn_));
}

std::string Trail::RecentRuns(const Deadline& ctx, db::Handle& db) {
  Result<std::vector<Row>> runs = LastRuns(ctx, db, brand_.MachineID(), kRecentRuns);
  if (!runs.ok()) {
    report_.Note("as últimas execuções não foram lidas do histórico: " + runs.status().message());
    return "";
  }
  nlohmann::json shown = nlohmann::json::array();
  for (auto run = runs.value().rbegin(); run != runs.value().rend(); ++run) {
    const uint64_t changed =
        run->added.value_or(0) + run->removed.value_or(0) + run->changed.value_or(0);
    shown.push_back({{"quando", LocalMinute(run->ended.empty() ? run->started : run->ended)},
                     {"operacao", run->operation},
                     {"resultado", run->outcome},
                     {"linhas", run->rows_after.value_or(0)},
                     {"mudancas", changed}});
  }
  return shown.dump();
}

}  // namespace dosacor::history
