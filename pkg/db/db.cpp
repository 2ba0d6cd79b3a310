/*
 * Runs SQL text on one MySQL connection, opened when first needed, and turns what happens into a
 * Status. The query calls all end in Run, which counts the statement as running, connects if
 * necessary, arms the local file and the deadline watch, sends the text and has Drain read the
 * results. Run then settles which failure the caller sees and whether the connection is kept.
 * Connect sends its own setup statements back through Run, so the order of steps in both matters.
 * Interrupt and WaitIdle, meant for other threads, work through stop_ and server_id_, which is why
 * those are guarded or atomic.
 */
#include "pkg/db/db.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <charconv>
#include <mutex>
#include <utility>

#include "pkg/db/cut_off.h"
#include "pkg/db/error_text.h"
#include "pkg/db/infile.h"
#include "pkg/db/login.h"
#include "pkg/db/session_mode.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::db {
namespace {

// How long the deadline's kill of a cut-off statement may take, the connection included.
constexpr auto kKillTimeout = std::chrono::seconds(5);

Result<unsigned> ParsePort(const std::string& port) {
  if (port.empty()) return 3306u;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole text must be consumed: "3306x" stops at the x and is refused, as are "0", "65536"
  // and a number too large for unsigned. A sign is refused too, since from_chars takes no plus and
  // an unsigned value no minus.
  if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    return Status::Error("invalid port " + unicode::Quote(port) +
                         ": expected a number from 1 to 65535");
  }
  return value;
}

}  // namespace

Handle::Handle(Params params)
    : params_(std::move(params)),
      infile_(std::make_unique<InfileState>()),
      cut_off_(std::make_unique<CutOff>()) {
  // infile_ keeps addresses, not copies: a later SetProgress is seen through the first pointer,
  // and an interrupt raised during a statement through the second. Whoever replaces stop_ must set
  // the second again, as Worker does.
  infile_->progress = &progress_;
  infile_->stop = &stop_->interrupted;
}

Handle::~Handle() { Close(); }

Result<std::unique_ptr<Handle>> Handle::Open(std::string_view driver, const Params& params) {
  if (driver != "mysql") {
    return Status::Error("sql: unknown driver " + unicode::Quote(driver) + " (forgotten import?)");
  }
  // All checks come before the handle exists, so a caller never gets one whose port or log-in
  // parameters were refused. The parsed port is kept in port_ and the text is not read again.
  Result<unsigned> port = ParsePort(params.port);
  if (!port.ok()) return port.status();
  Status log_in = CheckLogInParams(params);
  if (!log_in.ok()) return log_in;
  std::unique_ptr<Handle> handle(new Handle(params));
  handle->port_ = port.value();
  return handle;
}

// Works on a local pointer until the server has passed every check, and each early return closes
// it, so mysql_ stays nullptr after a refusal and the next call tries afresh.
Status Handle::Connect() {
  MYSQL* mysql = mysql_init(nullptr);
  if (mysql == nullptr) return Status::Error("mysql_init: out of memory");
  unsigned protocol = params_.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  unsigned timeout = params_.connect_timeout_seconds;
  unsigned local_infile = params_.local_infile ? 1 : 0;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  SetLogInOptions(mysql, params_);
  // Installed before connecting, so the library's own handler, which would open whatever name a
  // server asks for, never serves a request.
  InstallInfileHandler(mysql, infile_.get());
  // A socket takes precedence over any host given: with "localhost" the client library uses the
  // Unix socket path passed below.
  const std::string host = !params_.socket.empty() ? std::string("localhost")
                           : params_.host.empty()  ? std::string("127.0.0.1")
                                                   : params_.host;
  unsigned long flags = params_.multi_statements ? CLIENT_MULTI_STATEMENTS : 0;
  if (!mysql_real_connect(mysql, host.c_str(), params_.user.c_str(), params_.password.c_str(),
                          params_.database.empty() ? nullptr : params_.database.c_str(), port_,
                          params_.socket.empty() ? nullptr : params_.socket.c_str(), flags)) {
    // The error is read before mysql_close, which frees the object that holds its number and text.
    Status error =
        mysql_errno(mysql) == CR_PLUGIN_NOT_ALLOWED ? Status::Error(kLogInRefused) : ErrorOf(mysql);
    mysql_close(mysql);
    return error;
  }
  if (Status encrypted = CheckEncrypted(mysql, params_); !encrypted.ok()) {
    mysql_close(mysql);
    return encrypted;
  }
  Result<Dialect> dialect = Dialect::Of(mysql_get_server_info(mysql));
  if (!dialect.ok()) {
    mysql_close(mysql);
    return dialect.status();
  }
  dialect_ = dialect.value();
  // Must be set before SetUpSession: its statements go through Run, which would call Connect again
  // if it still found nullptr here. From this point on a failure is cleaned up by Close.
  mysql_ = mysql;
  server_id_.store(mysql_thread_id(mysql));
  ++serial_;
  Status mode = SetUpSession();
  if (!mode.ok()) Close();
  return mode;
}

// What the tool reads of the server's texts (the rows named in warnings, the words of a load's
// summary) it reads in English, whatever lc_messages the server has.
Status Handle::SetUpSession() {
  Status mode = KeepLiteralsPlain(*this);
  if (mode.ok()) mode = Exec(Deadline::None(), "SET SESSION lc_messages = 'en_US'");
  // After a first failure the remaining settings are skipped and that error is kept.
  // max_error_count is set after this loop, so a nonzero parameter overrides a value given for it
  // here.
  for (const auto& [name, value] : params_.session) {
    if (mode.ok()) mode = Exec(Deadline::None(), "SET SESSION " + name + " = " + value);
  }
  if (!mode.ok() || params_.max_error_count == 0) return mode;
  Status kept = Exec(Deadline::None(),
                     "SET SESSION max_error_count = " + std::to_string(params_.max_error_count));
  if (kept.ok()) {
    warnings_kept_ = params_.max_error_count;
    return kept;
  }
  // Only a missing privilege is tolerated, and the server's own limit is then read instead. Any
  // other error fails the setup, and Connect closes the connection.
  if (kept.server_error() != ER_SPECIFIC_ACCESS_DENIED_ERROR) return kept;
  // The loads then come in pieces small enough for what the server keeps.
  Result<std::optional<std::string>> own = QueryValue(Deadline::None(), "SELECT @@max_error_count");
  if (!own.ok()) return own.status();
  uint64_t value = 0;
  // NULL or no row becomes an empty text, which from_chars rejects, so it ends in the error below
  // and is not taken as a limit of 0.
  const std::string text = own.value().value_or("");
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Status::Error("resposta inesperada do servidor para max_error_count: " +
                         unicode::Quote(text) + " não é um número");
  }
  warnings_kept_ = value;
  return Status();
}

Status Handle::KeepSessionSetting(std::string name, std::string value) {
  // Recorded before it is sent, so later connections set it even when the statement below fails.
  params_.session.emplace_back(std::move(name), std::move(value));
  if (mysql_ == nullptr) return Status();
  return Exec(Deadline::None(), "SET SESSION " + params_.session.back().first + " = " +
                                    params_.session.back().second);
}

Status Handle::Ping() {
  if (stop_->interrupted.load()) return Status::Stopped(kInterrupted);
  if (mysql_ == nullptr) return Connect();
  if (mysql_ping(mysql_) != 0) {
    Status error = ErrorOf(mysql_);
    // Closing makes the next call open a new connection instead of meeting the same dead one.
    Close();
    return error;
  }
  return Status();
}

Status Handle::Exec(const Deadline& deadline, std::string_view query,
                    const openfile::File* local_file) {
  return Run(deadline, query, local_file, FilePart{}, nullptr, nullptr);
}

Result<Outcome> Handle::ExecOutcome(const Deadline& deadline, std::string_view query,
                                    const openfile::File* local_file, unsigned max_warnings,
                                    FilePart part) {
  Outcome outcome;
  Status status = Run(deadline, query, local_file, part, nullptr, &outcome);
  if (!status.ok()) return status;
  if (outcome.warning_count == 0 || max_warnings == 0) return outcome;
  // Taken one row at a time, so that tens of thousands of warnings are held once, not twice.
  Status shown = QueryEach(
      deadline, "SHOW WARNINGS LIMIT " + std::to_string(max_warnings), [&](Row&& row) {
        // LIMIT should already bound the answer; this check holds the memory used to max_warnings
        // even if the server sends more.
        if (outcome.warnings.size() >= max_warnings) {
          return Status::Error("resposta inesperada do servidor: mais de " +
                               std::to_string(max_warnings) + " linhas para SHOW WARNINGS");
        }
        // The columns are level, code and message. A shorter row is skipped, and a code that is
        // not a number leaves warning.code at 0.
        if (row.size() < 3) return Status();
        Warning warning{std::move(row[0]).value_or(""), 0, std::move(row[2]).value_or("")};
        const std::string code = row[1].value_or("0");
        std::from_chars(code.data(), code.data() + code.size(), warning.code);
        warning.row = RowNamed(warning.message);
        outcome.warnings.push_back(std::move(warning));
        return Status();
      });
  if (!shown.ok()) return shown;
  return outcome;
}

Result<std::optional<std::string>> Handle::QueryValue(const Deadline& deadline,
                                                      std::string_view query) {
  Result<std::vector<Row>> rows = QueryRows(deadline, query, 1);
  if (!rows.ok()) return rows.status();
  // No row and a row without columns both read as nullopt, the same as a NULL value.
  if (rows.value().empty() || rows.value()[0].empty()) return std::optional<std::string>();
  return rows.value()[0][0];
}

Result<std::vector<Row>> Handle::QueryRows(const Deadline& deadline, std::string_view query,
                                           size_t most_rows) {
  std::vector<Row> rows;
  const RowSink keep = [&rows, most_rows, query](Row&& row) {
    // Once the bound is reached the error makes Drain discard the remaining rows, so at most
    // most_rows are ever held. With a bound of 1, the second row is the one that fails.
    if (rows.size() >= most_rows) {
      return Status::Error("resposta inesperada do servidor: mais de " + std::to_string(most_rows) +
                           (most_rows == 1 ? " linha" : " linhas") + " para " +
                           unicode::Quote(query.substr(0, 60)));
    }
    rows.push_back(std::move(row));
    return Status();
  };
  Status status = Run(deadline, query, nullptr, FilePart{}, &keep, nullptr);
  if (!status.ok()) return status;
  return rows;
}

Status Handle::QueryEach(const Deadline& deadline, std::string_view query, const RowSink& each) {
  return Run(deadline, query, nullptr, FilePart{}, &each, nullptr);
}

Status Handle::Run(const Deadline& deadline, std::string_view query,
                   const openfile::File* local_file, FilePart part, const RowSink* each,
                   Outcome* outcome) {
  if (Status late = deadline.Err(); !late.ok()) return late;
  if (!Start()) return Status::Stopped(kInterrupted);
  // Pairs with Start on every way out, exceptions included; otherwise running would stay above 0
  // and WaitIdle would always time out.
  struct Finished {
    Handle* handle;
    ~Finished() { handle->Finish(); }
  } finished{this};
  // Connecting comes before the file and the watch are armed, because the setup statements arm and
  // disarm the same infile_ and cut_off_ in their own nested Run.
  if (mysql_ == nullptr) {
    Status connected = Connect();
    if (!connected.ok()) return connected;
  }
  // Checked a second time because connecting may have used up the deadline or let an interrupt in;
  // nothing of the query has been sent yet.
  if (Status late = deadline.Err(); !late.ok()) return late;
  if (stop_->interrupted.load()) return Status::Stopped(kInterrupted);

  infile_->Arm(local_file, part);
  Status status;
  bool cut_off = false;
  {
    cut_off_->Arm(deadline.when(), mysql_);
    // Also when `each` throws: the watch must be over before the connection can be closed.
    struct Disarmed {
      CutOff& cut_off;
      ~Disarmed() { cut_off.Disarm(); }
    } disarmed{*cut_off_};
    if (mysql_real_query(mysql_, query.data(), query.size()) != 0) {
      status = ErrorOf(mysql_);
    } else {
      // Read before Drain, which moves on to the following results: in a text of several
      // statements these figures belong to the first.
      if (outcome != nullptr) {
        outcome->affected = mysql_affected_rows(mysql_);
        if (const char* info = mysql_info(mysql_)) outcome->info = info;
        outcome->counts = LoadCountsOf(outcome->info);
        outcome->warning_count = mysql_warning_count(mysql_);
      }
      status = Drain(each);
    }
    // The result must be taken here, as Disarm clears it. The guard's second call then finds
    // nothing to do.
    cut_off = cut_off_->Disarm();
  }
  if (outcome != nullptr && infile_->requested && part.filter == nullptr) {
    outcome->sent_sha256 = infile_->sent.FinishHex();
  }
  std::string infile_error = infile_->Disarm();

  // Tested first, because the cut makes the client call report a lost connection, which would hide
  // the real cause. It also applies when the statement ended just as the watch fired, since the
  // socket is shut by then. The id is saved before Close, which resets it to 0.
  if (cut_off) {
    uint64_t id = server_id();
    Close();
    if (kill_after_cut_off_) KillOnServer(id);
    return Status::Deadline(kDeadlineExceeded);
  }
  // Takes precedence over status: a statement killed after Interrupt fails with a server error,
  // but the caller is told "interrupted". One that ended well is reported the same way if the flag
  // was raised by then.
  if (stop_->interrupted.load()) return Status::Stopped(kInterrupted);
  if (!infile_error.empty()) {
    // The server was refused its file; what it answered is of no interest, and the exchange may
    // have left the connection out of step.
    Close();
    return Status::Error(infile_error);
  }
  // After a failure on the client's side the connection cannot be trusted for another statement.
  if (!status.ok() && mysql_ != nullptr && IsClientError(mysql_errno(mysql_))) Close();
  return status;
}

bool Handle::Start() {
  // Test and count happen under the mutex that Interrupt takes to raise the flag. So a statement
  // is either refused or already counted when Interrupt returns, and a WaitIdle after it cannot
  // miss one.
  std::lock_guard lock(stop_->mutex);
  if (stop_->interrupted.load()) return false;
  ++stop_->running;
  return true;
}

void Handle::Finish() {
  {
    std::lock_guard lock(stop_->mutex);
    --stop_->running;
  }
  stop_->idle.notify_all();
}

// Only raises the flag and reports the id; a statement the server is already executing goes on
// until someone kills it.
uint64_t Handle::Interrupt() {
  {
    std::lock_guard lock(stop_->mutex);
    stop_->interrupted.store(true);
  }
  return server_id();
}

bool Handle::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(stop_->mutex);
  // The predicate is tested before waiting, so an idle handle returns true at once, and running is
  // tested again after each wake-up.
  return stop_->idle.wait_for(lock, timeout, [this] { return stop_->running == 0; });
}

std::unique_ptr<Handle> Handle::Sibling(std::chrono::seconds timeout) const {
  // The new handle keeps the stop state its constructor made, so it can still run statements after
  // this one was interrupted, as killing this one's statement requires.
  std::unique_ptr<Handle> sibling(new Handle(params_));
  sibling->params_.local_infile = false;
  sibling->params_.multi_statements = false;
  // 0 makes SetUpSession skip the warning limit, saving a statement on a connection opened for
  // side work.
  sibling->params_.max_error_count = 0;
  sibling->params_.connect_timeout_seconds = static_cast<unsigned>(timeout.count());
  sibling->port_ = port_;
  sibling->dialect_ = dialect_;
  return sibling;
}

std::unique_ptr<Handle> Handle::Worker() const {
  std::unique_ptr<Handle> worker(new Handle(params_));
  worker->port_ = port_;
  worker->dialect_ = dialect_;
  worker->stop_ = stop_;
  // The constructor pointed this at the worker's own StopState, which the assignment above
  // released; without this line the pointer would dangle.
  worker->infile_->stop = &stop_->interrupted;
  return worker;
}

// The client has only shut its socket: the server would run the statement to its end, holding
// whatever it locked. Best effort, since the server may be what failed.
void Handle::KillOnServer(uint64_t id) const {
  // 0 stands for no connection, so there is nothing to kill.
  if (id == 0) return;
  std::unique_ptr<Handle> killer = Sibling(kKillTimeout);
  killer->kill_after_cut_off_ = false;  // a server too slow for the kill gets no second one
  (void)killer->Exec(Deadline::After(kKillTimeout), "KILL CONNECTION " + std::to_string(id));
}

// Reads every row of every result the statement text produces, handing those of the first to
// `each`; the server runs no further statement of a text after one that failed.
Status Handle::Drain(const RowSink* each) {
  bool first = true;
  // The rows are read to the end whatever `each` says, so that the connection stays in step.
  Status taken;
  for (;;) {
    // Rows are streamed, not stored by the library, so the next statement can be sent only after
    // the last row of the last result has been read.
    MYSQL_RES* result = mysql_use_result(mysql_);
    if (result != nullptr) {
      const unsigned fields = mysql_num_fields(result);
      while (MYSQL_ROW row = mysql_fetch_row(result)) {
        // Rows of later results, and those after an error of `each`, are fetched and dropped.
        if (each == nullptr || !first || !taken.ok()) continue;
        const unsigned long* lengths = mysql_fetch_lengths(result);
        Row values;
        values.reserve(fields);
        for (unsigned i = 0; i < fields; ++i) {
          if (row[i] == nullptr) {
            values.emplace_back();
          } else {
            // The length comes from the library because a value may contain NUL bytes. An empty
            // string stays distinct from NULL, which is nullopt.
            values.emplace_back(std::string(row[i], lengths[i]));
          }
        }
        taken = (*each)(std::move(values));
      }
      // Reached only for a statement that returned a result set, so in "SET @a = 1; SELECT @a" the
      // SELECT still counts as the first.
      first = false;
      // mysql_fetch_row returns null both at the end and on a failure; only the error number tells
      // a complete result from a broken one.
      bool failed = mysql_errno(mysql_) != 0;
      mysql_free_result(result);
      if (failed) return ErrorOf(mysql_);
    } else if (mysql_field_count(mysql_) != 0) {
      // No result set although columns were announced means that reading it failed. With 0 columns
      // the statement, such as an INSERT, simply has none.
      return ErrorOf(mysql_);
    }
    // 0 means another result follows, -1 that there are no more, and a positive value that the
    // next statement failed.
    int next = mysql_next_result(mysql_);
    if (next < 0) return taken;
    if (next > 0) return ErrorOf(mysql_);
  }
}

// May be called repeatedly, as nullptr marks a closed handle. serial_ is left alone, so the next
// connection still gets a new number.
void Handle::Close() {
  if (mysql_ != nullptr) {
    mysql_close(mysql_);
    mysql_ = nullptr;
    server_id_.store(0);
  }
}

}  // namespace dosacor::db
