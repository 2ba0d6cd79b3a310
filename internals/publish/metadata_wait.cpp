#include "internals/publish/metadata_wait.h"

#include <mysqld_error.h>

#include <algorithm>
#include <thread>

#include "internals/report/events.h"
#include "pkg/db/session_scope.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::publish {
namespace {

constexpr auto kFirstPause = std::chrono::milliseconds(250);
constexpr auto kLongestPause = std::chrono::seconds(4);
constexpr size_t kHoldersShown = 10;
constexpr size_t kStatementShown = 200;

// The connections that may hold `table`: those with an open transaction in its database, and
// those whose running statement names it; never the threads of the server itself, nor the readers
// that queue behind the swap.
std::string HoldersQuery(const std::string& table, const std::vector<uint64_t>& ours,
                         bool with_transactions) {
  std::string q =
      "SELECT p.ID, p.USER, p.HOST, p.COMMAND, p.TIME, p.INFO, " +
      std::string(with_transactions ? "t.trx_id IS NOT NULL" : "0") +
      "\nFROM information_schema.PROCESSLIST p\n" +
      (with_transactions
           ? "LEFT JOIN information_schema.INNODB_TRX t ON t.trx_mysql_thread_id = p.ID\n"
           : "") +
      "WHERE p.ID <> CONNECTION_ID() AND p.USER <> 'system user'\n"
      "  AND p.COMMAND NOT IN ('Daemon', 'Binlog Dump', 'Killed')\n"
      "  AND IFNULL(p.STATE, '') <> 'Waiting for table metadata lock'\n"
      "  AND (p.INFO LIKE '%" +
      table + "%'" +
      (with_transactions ? " OR (t.trx_id IS NOT NULL AND p.DB <=> DATABASE())" : "") + ")\n";
  for (uint64_t id : ours) q += "  AND p.ID <> " + std::to_string(id) + "\n";
  return q + "ORDER BY p.TIME DESC LIMIT " + std::to_string(kHoldersShown);
}

std::string Describe(const db::Row& row) {
  auto text = [&](size_t i) { return i < row.size() ? row[i].value_or("") : std::string(); };
  std::string line =
      "id " + text(0) + " " + text(1) + "@" + text(2) + ", " + text(3) + " há " + text(4) + " s";
  if (row.size() > 5 && row[5]) line += ": " + unicode::Quote(row[5]->substr(0, kStatementShown));
  if (text(6) == "1") line += ", transação aberta";
  return line;
}

class SteadyClock : public WaitClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void Sleep(Duration pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

WaitClock& WaitClock::Real() {
  static SteadyClock clock;
  return clock;
}

bool IsLockWaitTimeout(const Status& error) { return error.server_error() == ER_LOCK_WAIT_TIMEOUT; }

MetadataWait::MetadataWait(report::Events& report, std::string table, std::chrono::seconds budget,
                           std::vector<uint64_t> ours, WaitClock& clock)
    : report_(report),
      table_(std::move(table)),
      budget_(budget),
      ours_(std::move(ours)),
      clock_(&clock),
      start_(clock.Now()) {}

Status MetadataWait::Run(const Deadline& ctx, db::Handle& db, std::string_view q, bool unbounded) {
  return Retry(
      ctx,
      [&](std::chrono::seconds limit) {
        return db::WithSession(ctx, db, {{"lock_wait_timeout", std::to_string(limit.count())}},
                               [&] { return db.Exec(ctx, q); });
      },
      [&] { NoteHolders(ctx, db); }, unbounded);
}

Status MetadataWait::Retry(const Deadline& ctx, const Try& attempt,
                           const std::function<void()>& waiting, bool unbounded) {
  WaitClock::Duration pause = kFirstPause;
  for (;;) {
    const WaitClock::Duration spent = clock_->Now() - start_;
    // The last try of a budget waits no longer than what is left of it.
    auto limit = kTry;
    if (!unbounded) {
      limit = std::clamp(std::chrono::ceil<std::chrono::seconds>(budget_ - spent),
                         std::chrono::seconds(1), kTry);
    }
    Status done = attempt(limit);
    if (!IsLockWaitTimeout(done)) return done;
    if (!holders_noted_) {
      holders_noted_ = true;
      waiting();
    }
    if (!unbounded && clock_->Now() - start_ + pause >= budget_) {
      ran_out_ = true;
      return Status::Error(BudgetError());
    }
    if (ctx.Done()) return done;
    clock_->Sleep(std::min(pause, ctx.when() - clock_->Now()));
    pause = std::min(pause * 2, WaitClock::Duration(kLongestPause));
  }
}

std::string MetadataWait::BudgetError() const {
  return "esperou " + std::to_string(budget_.count()) +
         " s pelas conexões que usam a tabela (-espera-troca " + std::to_string(budget_.count()) +
         ")";
}

// Without the PROCESS right the server shows neither other accounts' connections nor any
// transaction, which the note then says.
void MetadataWait::NoteHolders(const Deadline& ctx, db::Handle& db) {
  Result<std::vector<db::Row>> rows = db.QueryRows(ctx, HoldersQuery(table_, ours_, true));
  if (!rows.ok()) rows = db.QueryRows(ctx, HoldersQuery(table_, ours_, false));
  std::string line = "a troca de " + table_ + " espera pela tabela";
  if (!rows.ok() || rows.value().empty()) {
    report_.Note(line +
                 ", mas o servidor não mostra quem a usa (a conta precisa do direito "
                 "PROCESS para ver as conexões de outros usuários)");
    return;
  }
  line += ", usada por: ";
  for (size_t i = 0; i < rows.value().size(); ++i) {
    if (i > 0) line += "; ";
    line += Describe(rows.value()[i]);
  }
  report_.Note(line);
}

}  // namespace dosacor::publish
