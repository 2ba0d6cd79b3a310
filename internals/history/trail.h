#ifndef DOSACOR_INTERNALS_HISTORY_TRAIL_H_
#define DOSACOR_INTERNALS_HISTORY_TRAIL_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/brands/brand.h"
#include "internals/history/delivery.h"
#include "internals/history/table.h"
#include "internals/report/events.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::history {

// The category of the history and the report for a run that failed with `error`, by its kind:
// "entrada" (the delivery, the command or the operator's set-up), "limite" (a check before the
// swap), "ocupado" (another run, the table's readers), "parado" (a signal, the run's deadline) and
// "servidor" (the server, the connection, or a failure of the tool's own).
std::string_view Category(const Status& error);

// The outcome of a run that ended with a failure of `category` ("parado" for a signal or the
// deadline): recusada, falhou or interrompida.
Outcome OutcomeOf(std::string_view category);

// The run's row in the history, kept by the driver for the whole process and told of the run by
// its owner (run::Run). The row is written as soon as the run holds the brand's lock and completed
// at the end, however the run ends; every write goes through a connection of its own, which a stop
// of the run does not reach. A write that fails is a note in the report, never the run's failure.
// Safe to use from the run's thread and a stop's.
class Trail {
 public:
  // `brand` and `report` must outlive the trail; `operation` is the report's ("importacao",
  // "validacao", "reversao", "validacao_reversao").
  Trail(const loader::Loader& brand, loader::Paths paths, std::string operation,
        report::Events& report);
  ~Trail();

  // The run's connection, once the database is set up: the trail opens its own beside it.
  void Attach(const db::Handle& run);

  // Once the run holds the brand's lock: creates the table when missing, checks that it is the
  // tool's own (an InnoDB base table with the tool's columns and no trigger), marks the brand's
  // rows left "em_andamento" as "abandonada" (a note names the first 10), and writes the run's
  // row, all with short lock waits. When any of it fails, a note says why and the trail writes
  // nothing more for the run.
  void Begin();

  // Whether the delivery in `paths` is the one the brand's last concluded import published while
  // `table` still holds exactly that catalogue: then logs "a entrega da <Brand> é a mesma publicada
  // em <dd/mm/aaaa hh:mm> (sha256 <8 digits>); nada foi trocado" and the run ends here as
  // "sem_mudancas". The live table itself must prove it: its seal (see Seal) names the delivery's
  // fingerprint, and its catalogue's fingerprint, recomputed, is the one that import recorded.
  // Reads the history on the trail's own connection, with its short waits (a
  // history that cannot be read in time is a note), only when Begin found it the tool's and wrote
  // the run's row; reads the table on the run's `db`. The delivery's files are read only when
  // their names and sizes are those of that import. Any error is a "no".
  bool Unchanged(const Deadline& ctx, db::Handle& db, const std::string& table);
  bool unchanged() const;

  // Just before the swap: gives the work table `work` the seal of the delivery loaded into it, its
  // comment "dosacor entrega <fingerprint>", which the RENAME carries into place. Only an account
  // that may alter the brand table can write it, so that Unchanged trusts it where the history's
  // rows (which an account with INSERT on the history alone can add) prove nothing. The client's
  // error.
  Status Seal(const Deadline& ctx, db::Handle& db, const std::string& work);

  // The catalogue live once the run ends, when the run knows it.
  void SetCatalogue(std::string fingerprint);

  // At the end of the run, once: sets the report's ending and history id and completes the row
  // with `outcome`, `exit_status` and `message` (the run's last line); `category` (Category) is
  // the report's for a run that failed, and ignored for one that did not. For a run that failed
  // before reporting its table, counts the table's rows into the report first. When the report
  // keeps the brand's recent runs, hands it the last ones, this one included. Later calls do
  // nothing.
  void Complete(Outcome outcome, int exit_status, std::string_view category,
                const std::string& message);

  // How many of the brand's runs the HTML page shows.
  static constexpr unsigned kRecentRuns = 12;

 private:
  void Note(const std::string& what, const Status& error);
  // Short lock waits on the trail's connection.
  Status ShortWaits(const Deadline& ctx);
  // Ok when the history is the tool's own: an InnoDB base table with its columns, and no trigger.
  Status Trusted(const Deadline& ctx);
  Status MarkAbandoned(const Deadline& ctx);
  // Writes the run's row; its id.
  Result<uint64_t> Insert(const Deadline& ctx);
  // The brand's last runs as the report keeps them; "" when they could not be read.
  std::string RecentRuns(const Deadline& ctx, db::Handle& db);
  std::string Table() const { return "dosacor_" + brand_.MachineID(); }

  const loader::Loader& brand_;
  const loader::Paths paths_;
  const std::string operation_;
  report::Events& report_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

  mutable std::mutex mutex_;
  std::unique_ptr<db::Handle> conn_;
  std::optional<uint64_t> id_;
  bool completed_ = false;
  std::string catalogue_;
  std::optional<std::vector<DeliveryFile>> unchanged_files_;  // set when the delivery is skipped
};

}  // namespace dosacor::history

#endif  // DOSACOR_INTERNALS_HISTORY_TRAIL_H_
