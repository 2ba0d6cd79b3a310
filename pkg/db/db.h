#ifndef DOSACOR_PKG_DB_DB_H_
#define DOSACOR_PKG_DB_DB_H_

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/db/dialect.h"
#include "pkg/db/server_text.h"
#include "pkg/deadline/deadline.h"
#include "pkg/openfile/openfile.h"
#include "pkg/status/status.h"

struct st_mysql;

namespace dosacor::db {

// Whether and how the connection is encrypted. The client library does all of it; the handle only
// chooses its options and, for the modes that demand encryption, refuses a session without it
// before sending any statement. Except with kVerify, the log-in uses only methods that answer a
// challenge (mysql_native_password, client_ed25519), and caching_sha2_password where the password
// cannot reach anyone but the server (see Params::server_public_key and Params::socket): a server
// that asks for any other, one that would give it the password, is refused.
enum class Tls {
  kOff,      // never encrypted, even when the server offers TLS
  kPrefer,   // encrypted when the server offers TLS, in the clear otherwise; no certificate check
  kRequire,  // always encrypted, with no certificate check; a server without TLS is refused
  kVerify,   // always encrypted; the certificate must chain to a trusted CA and name the host
};

// How to reach a MySQL-compatible server. Each value is handed to the client library as a value
// of its own, so no character in it can change what another parameter means. The connection is
// TCP (an empty host means 127.0.0.1, an empty port 3306) unless `socket` names a Unix socket.
struct Params {
  std::string user;
  std::string password;
  std::string host;
  std::string port;
  std::string database;
  bool local_infile = false;      // serve LOAD DATA LOCAL INFILE for the statement's own file
  bool multi_statements = false;  // allow several statements in one text
  // How many warnings the server keeps of each statement (the session's max_error_count, at most
  // 65535), set on every connection where the account may; 0 leaves the server's own setting.
  unsigned max_error_count = 0;
  unsigned connect_timeout_seconds = 30;
  Tls tls = Tls::kOff;
  // For kVerify: the PEM file of the CAs to trust; empty means the system's CA store.
  std::string tls_ca;
  // The PEM file of the server's RSA public key, pinned: with it, and no TLS, a
  // caching_sha2_password log-in sends the password encrypted for that key alone. The key is
  // never asked of the server, where whoever answers could hand over a key of its own.
  std::string server_public_key;
  // A Unix socket of a server on this machine: reached through it instead of TCP, where nobody
  // stands between the client and the server, so every log-in method is allowed.
  std::string socket;
  // Session variables set on every connection, after the tool's own (name, whole number).
  std::vector<std::pair<std::string, std::string>> session;
};

// The most warnings a server keeps of one statement: the largest max_error_count.
inline constexpr unsigned kMostWarningsKept = 65535;

// The most rows QueryRows keeps unless told otherwise: more than any listing the tool asks for
// (a statement's warnings included), far fewer than would weigh on memory.
inline constexpr size_t kMostRows = 100000;

// Stands between a local file and the server: what a statement reads of the file goes through
// it, and what it gives is sent in its place. It may end the sending before the file's part ends,
// at a point of its choosing; the rest is then never sent.
class SendFilter {
 public:
  virtual ~SendFilter() = default;
  // Takes the next bytes read and appends to `*out` what is to be sent for them; false once it
  // takes no more, which ends the sending after what it has appended.
  virtual bool Feed(std::string_view read, std::string* out) = 0;
  // The part is over: appends what is left to send.
  virtual void End(std::string* out) = 0;
};

// The part of a local file that a statement may read: bytes [begin, end), sent as they are or
// through `filter`.
struct FilePart {
  uint64_t begin = 0;
  uint64_t end = UINT64_MAX;
  SendFilter* filter = nullptr;
};

// A row as the server sends it: every value as text, NULL as nullopt.
using Row = std::vector<std::optional<std::string>>;

// Takes the rows of a result one at a time, as they arrive; an error stops the taking.
using RowSink = std::function<Status(Row&& row)>;

// One note the server left about a statement (SHOW WARNINGS).
struct Warning {
  std::string level;  // "Warning", "Note" or "Error"
  unsigned code = 0;
  std::string message;
  // The statement's row the message names ("… at row N", "Row N …"), counted from 1.
  std::optional<uint64_t> row = std::nullopt;
  bool operator==(const Warning&) const = default;
};

// What a statement that changed rows reports besides its success.
struct Outcome {
  uint64_t affected = 0;  // rows inserted, updated or deleted
  // The server's summary, e.g. "Records: 3  Deleted: 0  Skipped: 0  Warnings: 1" after a
  // LOAD DATA; empty when it sends none.
  std::string info;
  LoadCounts counts;              // the figures of `info`, all 0 without one
  uint64_t warning_count = 0;     // all the warnings the statement raised
  std::vector<Warning> warnings;  // the first of them, as many as were asked for
  // The SHA-256 of the local file's bytes as they were sent, hashed in the same read (64
  // lower-case hexadecimal digits); empty when the server did not ask for it, or when it went
  // through a filter, which knows what it took.
  std::string sent_sha256;
};

// Told how far a local file has been streamed to the server: bytes sent so far and the file's
// size. Called on the thread that runs the statement.
using ProgressFn = std::function<void(const std::string& path, uint64_t sent, uint64_t total)>;

// A handle on one MySQL server. It keeps one connection and reuses it; once that connection has
// been closed (deadline, server gone), the next call opens a new one. Calls come from one thread,
// except Interrupt, WaitIdle and server_id, which another thread may call at any time. The
// process must ignore SIGPIPE (the tool's main does), so that a server gone while a statement is
// written to it gives an error instead of ending the process.
//
// Errors: a server error is Status::Server with the server's error number and reads
// "Error <number> (<sqlstate>): <message>" ("Error <number>: <message>" without a state), with
// the system's error number of a failed file operation as Status::os_error when it names one; a
// failure of the client library is Status::Client with the library's number and its own text;
// a deadline passed is Status::Deadline ("context deadline exceeded"), an interrupt
// Status::Stopped ("interrupted"), and the handle's other failures (a refused file) plain errors.
class Handle {
 public:
  // Opens nothing yet. The only driver known is "mysql"; any other name gives
  // `sql: unknown driver "<name>" (forgotten import?)`. A port that is not a number from 1 to
  // 65535 is refused here, and so is a `tls_ca` that cannot be opened ("open <path>: <reason>"),
  // and a `server_public_key` that holds no RSA public key in PEM, or that is set with kPrefer or
  // kRequire (the library sends the password itself inside any TLS, checked or not).
  static Result<std::unique_ptr<Handle>> Open(std::string_view driver, const Params& params);

  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Connects when needed and checks that the server answers. No deadline. With kRequire or
  // kVerify, a connection that is not encrypted or whose certificate fails the check is refused
  // with the library's reason, "TLS/SSL error: <reason>", before any statement is sent. A server
  // that asks for a log-in method the parameters do not allow is refused with kLogInRefused.
  Status Ping();

  // Runs `query` as written and drains every result it produces, reporting the first error.
  // A statement that starts after `deadline` fails with "context deadline exceeded" before
  // anything is sent; one still running when it passes is cut off, its connection closed, and the
  // error is "context deadline exceeded". The server is then told to end that connection too
  // (over a connection of its own), so that its work and its locks do not outlive the cut-off.
  //
  // `local_file` is the only file the server may ask for while `query` runs: the name the server
  // sends must be its path, byte for byte, and what is sent is the file it holds open, whatever
  // that name has come to name since. The handle borrows it for the call. Any other request is
  // answered with no data and fails with `local file "<name>" is not registered` (the name as
  // unicode::Quote writes it); a file that is not ok fails with its error (File::error).
  Status Exec(const Deadline& deadline, std::string_view query,
              const openfile::File* local_file = nullptr);

  // Runs the single statement `query` like Exec and gives what it reports: affected rows, the
  // server's info text, its warning count and the first `max_warnings` warnings, read on the same
  // connection right after it.
  // `part` limits what is sent of `local_file` to that byte range, as if the file held nothing
  // else.
  Result<Outcome> ExecOutcome(const Deadline& deadline, std::string_view query,
                              const openfile::File* local_file, unsigned max_warnings,
                              FilePart part = {});

  // Runs `query` like Exec and gives the first column of its only row; nullopt for NULL or for
  // no row at all. More than one row is an error, as for QueryRows with a bound of 1.
  Result<std::optional<std::string>> QueryValue(const Deadline& deadline, std::string_view query);

  // Runs `query` like Exec and gives every row of its first result, at most `most_rows` of them:
  // a server that sends more is answered with the error
  // "resposta inesperada do servidor: mais de <most_rows> linhas para <query quoted, cut short>",
  // once the rest has been read past and dropped.
  Result<std::vector<Row>> QueryRows(const Deadline& deadline, std::string_view query,
                                     size_t most_rows = kMostRows);

  // Runs `query` like Exec and hands the rows of its first result to `each` as they arrive, none
  // of them kept: the server waits while `each` works. The first error of `each` is the call's,
  // once the rest of the result has been read past.
  Status QueryEach(const Deadline& deadline, std::string_view query, const RowSink& each);

  // A new handle on the same server with the same parameters, connecting within `timeout`;
  // for work beside this handle's, such as killing its statement.
  std::unique_ptr<Handle> Sibling(std::chrono::seconds timeout) const;

  // From now on every Exec, QueryValue and Ping fails at once with "interrupted", without
  // touching the connection, and a local file being streamed stops at its next chunk. Gives the
  // server's id of the current connection (0 when there is none), whose running statement the
  // caller may then kill on a sibling.
  uint64_t Interrupt();

  bool interrupted() const { return stop_->interrupted.load(); }

  // A new handle on the same server for work in parallel with this one, on another thread: like
  // Sibling, but an Interrupt of either stops both, and WaitIdle waits for both.
  std::unique_ptr<Handle> Worker() const;

  // Waits until no statement runs on this handle or its workers, at most `timeout`; true when
  // none runs.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // The parameters the handle connects with.
  const Params& params() const { return params_; }

  // From the next connection on (and now, if connected), every connection of this handle sets
  // the session variable `name` to `value` (a whole number), like Params::session.
  Status KeepSessionSetting(std::string name, std::string value);
  // "<host>:<port>" as connected to, defaults filled in; the socket's path for a socket.
  std::string server() const {
    if (!params_.socket.empty()) return params_.socket;
    return (params_.host.empty() ? "127.0.0.1" : params_.host) + ":" + std::to_string(port_);
  }

  // The server's id of the current connection, 0 when there is none.
  uint64_t server_id() const { return server_id_.load(); }

  // The kind and version of the server, as its last connection's greeting gave them; MariaDB 10.6
  // before any connection.
  const Dialect& dialect() const { return dialect_; }

  // How many warnings the server keeps of each statement on this connection: max_error_count as
  // asked, or the server's own where the account may not change it (MySQL wants a global right
  // for that).
  uint64_t warnings_kept() const { return warnings_kept_; }

  // Counts the connections opened so far; a change between two calls means the server-side state
  // of the earlier connection (locks, session settings) is gone.
  uint64_t connection_serial() const { return serial_; }

  // Observes the streaming of local files; nullptr to stop.
  void SetProgress(ProgressFn progress) { progress_ = std::move(progress); }

  // Closes the connection, if any. The handle may connect again afterwards.
  void Close();

  // State of the file the running statement may send; used by the library's callbacks.
  struct InfileState;

 private:
  explicit Handle(Params params);
  Status Connect();
  Status SetUpSession();
  Status Run(const Deadline& deadline, std::string_view query, const openfile::File* local_file,
             FilePart part, const RowSink* each, Outcome* outcome);
  Status Drain(const RowSink* each);
  // Marks a statement as running, unless the handle was interrupted.
  bool Start();
  void Finish();
  void KillOnServer(uint64_t id) const;

  Params params_;
  unsigned port_ = 3306;
  st_mysql* mysql_ = nullptr;
  uint64_t serial_ = 0;
  ProgressFn progress_;
  std::unique_ptr<InfileState> infile_;
  // Watches the deadline of each statement in turn.
  class CutOff;
  std::unique_ptr<CutOff> cut_off_;
  std::atomic<uint64_t> server_id_{0};
  Dialect dialect_;
  uint64_t warnings_kept_ = 64;
  // Shared by a handle and its workers: one interrupt stops them all, and idle means none runs.
  struct StopState {
    std::atomic<bool> interrupted{false};
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
  };
  std::shared_ptr<StopState> stop_ = std::make_shared<StopState>();
  bool kill_after_cut_off_ = true;
};

inline constexpr char kInterrupted[] = "interrupted";

// A server that asked for a log-in method that would give it the password, unproven.
inline constexpr char kLogInRefused[] =
    "o servidor pediu um método de login que lhe entregaria a senha, e ele não provou quem é: use "
    "DB_TLS=verificar (certificado conferido), DB_SERVER_PUBLIC_KEY (a chave pública RSA do "
    "servidor, para caching_sha2_password) ou DB_SOCKET (o socket de um servidor nesta máquina)";

}  // namespace dosacor::db

#endif  // DOSACOR_PKG_DB_DB_H_
