#include "internals/history/trail.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "internals/compare/catalogue_fingerprint.h"
#include "pkg/db/answer.h"
#include "pkg/logging/logging.h"
#include "pkg/sql/quote.h"
#include "pkg/timefmt/timefmt.h"

namespace dosacor::history {
namespace {

// The history waits on nothing the run does not: a write that takes longer is given up.
constexpr auto kWriteTimeout = std::chrono::seconds(10);

// A files list longer than this would pass the server's smallest packet limits (and is of no use
// to read): the row keeps the delivery's fingerprint without it.
constexpr size_t kMostFilesJson = size_t{4} << 20;
constexpr auto kConnectTimeout = std::chrono::seconds(5);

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

std::string_view Category(Step step, const Status& error) {
  const bool server = error.IsServer() || error.IsClient();
  switch (step) {
    case Step::kBefore:
      return server ? "servidor" : "entrada";
    case Step::kLock:
      return server ? "servidor" : "ocupado";
    case Step::kFill:
      return server ? "servidor" : "entrada";
    case Step::kChecks:
      return "limite";
    case Step::kPublish:
      return server ? "servidor" : "ocupado";
  }
  return "servidor";
}

Outcome OutcomeOf(std::string_view category) {
  if (category == "entrada" || category == "limite") return Outcome::kRefused;
  if (category == "parado") return Outcome::kInterrupted;
  return Outcome::kFailed;
}

Trail::Trail(const loader::Loader& brand, loader::Paths paths, std::string operation,
             report::Report& report)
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
  Status done = conn_->Exec(ctx, CreateStatement());
  if (done.ok()) done = WidenOperation(ctx, *conn_);
  if (done.ok()) done = MarkAbandoned(ctx);
  if (done.ok()) {
    done = conn_->Exec(
        ctx, "INSERT INTO " + std::string(kTable) +
                 " (maquina, operacao, inicio, resultado, versao, usuario_so, host, conta_banco)"
                 " VALUES (" +
                 sql::Literal(brand_.MachineID()) + ", " + sql::Literal(operation_) + ", " +
                 sql::Literal(timefmt::UtcDatetime(report_.started())) + ", 'em_andamento', " +
                 sql::Literal(DOSACOR_VERSION) + ", " + sql::Literal(OsUser()) + ", " +
                 sql::Literal(HostName()) + ", CURRENT_USER())");
  }
  Result<std::optional<std::string>> id = done.ok()
                                              ? conn_->QueryValue(ctx, "SELECT LAST_INSERT_ID()")
                                              : Result<std::optional<std::string>>(done);
  if (!id.ok()) return Note("início", id.status());
  Result<uint64_t> number = db::WholeNumber(id.value(), "o número da execução no histórico");
  if (!number.ok()) return Note("início", number.status());
  id_ = number.value();
  report_.SetHistoryId(*id_);
}

// Only the run that holds the brand's lock writes the brand's rows: one still running is one whose
// process died before completing it.
Status Trail::MarkAbandoned(const Deadline& ctx) {
  Result<std::vector<db::Row>> left = conn_->QueryRows(
      ctx, "SELECT id, DATE_FORMAT(inicio, '%Y-%m-%d %H:%i:%s') FROM " + std::string(kTable) +
               " WHERE maquina = " + sql::Literal(brand_.MachineID()) +
               " AND resultado = 'em_andamento' ORDER BY id");
  if (!left.ok()) return left.status();
  for (const db::Row& row : left.value()) {
    const std::string id = row[0].value_or("0");
    Status marked = conn_->Exec(ctx, "UPDATE " + std::string(kTable) +
                                         " SET resultado = 'abandonada' WHERE id = " + id +
                                         " AND resultado = 'em_andamento'");
    if (!marked.ok()) return marked;
    std::optional<timefmt::Clock::time_point> at = timefmt::ParseUtcDatetime(row[1].value_or(""));
    report_.Note("a execução " + id + " da " + brand_.BrandName() + " no histórico, iniciada em " +
                 (at ? timefmt::Local(*at, "%d/%m/%Y %H:%M:%S") : row[1].value_or("")) +
                 ", terminou sem registrar o fim; ficou marcada como abandonada");
  }
  return Status();
}

bool Trail::Unchanged(const Deadline& ctx, db::Handle& db, const std::string& table) {
  Result<std::optional<Row>> last = LastConcluded(ctx, db, brand_.MachineID(), "importacao");
  if (!last.ok() || !last.value() || last.value()->catalogue_sha256.empty()) return false;
  const Row& published = *last.value();
  Result<Listed> listed = ListDelivery(brand_, paths_);
  if (!listed.ok()) return false;
  if (!SameNamesAndSizes(listed.value().files, ParseFilesJson(published.files_json))) return false;
  if (!HashDelivery(&listed.value()).ok()) return false;
  const std::string delivery = Fingerprint(listed.value().files);
  if (delivery != published.delivery_sha256) return false;
  Result<std::string> live = loader::ReadCatalogueFingerprint(ctx, db, table);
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

bool Trail::unchanged() const {
  std::lock_guard lock(mutex_);
  return unchanged_files_.has_value();
}

void Trail::SetCatalogue(std::string fingerprint) {
  std::lock_guard lock(mutex_);
  catalogue_ = std::move(fingerprint);
}

void Trail::Classify(std::string_view category) {
  std::lock_guard lock(mutex_);
  if (category_.empty()) category_ = category;
}

std::string Trail::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}

void Trail::Complete(Outcome outcome, int exit_status, const std::string& message) {
  std::lock_guard lock(mutex_);
  if (completed_) return;
  completed_ = true;
  const bool failed = outcome != Outcome::kConcluded && outcome != Outcome::kUnchanged;
  report_.SetEnding({std::string(Word(outcome)), exit_status, failed ? category_ : ""});
  const Deadline ctx = Deadline::After(kWriteTimeout);
  report::Report::Summary summary = report_.Summarize();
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
  Status done = conn_->Exec(ctx, update);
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
