#ifndef DOSACOR_INTERNALS_HISTORY_TABLE_H_
#define DOSACOR_INTERNALS_HISTORY_TABLE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::history {

// The table of the runs, in the brand's database: one row per import, validation or revert,
// written once the run holds the brand's lock and completed at its end.
inline constexpr std::string_view kTable = "dosacor_historico";

// How a run ended, in the words of the table's `resultado` and of the JSON report.
enum class Outcome {
  kRunning,      // "em_andamento": begun, not yet ended
  kConcluded,    // "concluida": did what it was asked
  kUnchanged,    // "sem_mudancas": the delivery was the one live; nothing loaded nor swapped
  kRefused,      // "recusada": strict mode, a limit, a guard, an encoding, a missing input
  kFailed,       // "falhou": the server, the client, the swap's wait, another run
  kInterrupted,  // "interrompida": a signal or the run's deadline
  kAbandoned,    // "abandonada": left running by a process that died; set by a later run
};
std::string_view Word(Outcome outcome);

// The longest message a row keeps as read back.
inline constexpr unsigned kMostMessage = 65536;

// The creation statement: InnoDB with a primary key, as a Galera cluster needs, utf8mb4.
std::string CreateStatement();

// The width of `operacao`, room for the longest operation ("validacao_reversao") and some more.
inline constexpr unsigned kOperationWidth = 32;

// Widens `operacao` of a table created narrower by an older version, so that every operation
// fits; does nothing when it is already wide enough. Needs ALTER only then. The client's error.
Status WidenOperation(const Deadline& ctx, db::Handle& db);

// One row of the table as read back; a NULL figure is nullopt, a NULL text empty.
struct Row {
  uint64_t id = 0;
  std::string machine, operation, outcome;
  std::string started, ended;  // UTC, "YYYY-MM-DD HH:MM:SS.ffffff"; `ended` empty while running
  std::optional<double> seconds;
  std::optional<int> exit_status;
  std::string message, version, os_user, host, account;
  std::string delivery_sha256, files_json, catalogue_sha256;
  std::optional<uint64_t> rows_before, rows_after;
  std::optional<uint64_t> added, removed, changed, unchanged;
};

// Reads are bounded: no text longer than the tool writes it (a longer files list reads as empty),
// and rows whose id is not a whole number are left out.
//
// The last `limit` rows, newest first: of every brand, or only of `machine` when it is not empty.
// An empty list when the table does not exist (no run has written it yet). Needs only SELECT.
// The client's error otherwise.
Result<std::vector<Row>> LastRuns(const Deadline& ctx, db::Handle& db, std::string_view machine,
                                  unsigned limit);

// The newest row of `machine` that ended "concluida" with `operation`; nullopt for none (nor a
// table). The client's error.
Result<std::optional<Row>> LastConcluded(const Deadline& ctx, db::Handle& db,
                                         std::string_view machine, std::string_view operation);

// Per brand, the newest row that put a catalogue in place: a concluded import or revert.
Result<std::vector<Row>> LiveCatalogues(const Deadline& ctx, db::Handle& db,
                                        std::string_view machine);

}  // namespace dosacor::history

#endif  // DOSACOR_INTERNALS_HISTORY_TABLE_H_
