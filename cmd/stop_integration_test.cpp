#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor {
namespace {

using testing::CoralFile;
using testing::kCoralHeader;
using testing::kIquineHeader;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::string IquineFile(int lines) {
  std::string text = kIquineHeader;
  for (int i = 0; i < lines; ++i) {
    text += "Tons;IQ-" + std::to_string(i) +
            ";Azul C\xE9u;\"aviso\";Acr\xEDlico Fosco;P;0,9 L;900;" + "Preto;" +
            std::to_string(i % 97) + ",5\n";
  }
  return text;
}

struct Case {
  std::string machine;
  int signal;
  std::string statement;  // the start of the statement to interrupt, as the server shows it
};

// Waits, at most `limit`, until `done`; whether it came.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto give_up = steady_clock::now() + limit;
  while (!done()) {
    if (steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Runs of the tool that the tests stop, watched from the server's list of connections.
class StopFixture : public testing::ScratchTest {
 protected:
  // Statements other connections are running in the test's database.
  std::string Running(const std::string& like) const {
    return db_
        ->Value(
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
            "AND ID <> CONNECTION_ID() AND INFO LIKE '" +
            like + "%'")
        .value_or("0");
  }

  // Whether a statement of another connection that starts like `like` has been waiting for a
  // table's metadata lock for less than `within` (in whole seconds, as both servers count).
  bool WaitsForLock(const std::string& like, milliseconds within) const {
    const auto seconds =
        std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(within).count());
    return db_->Value(
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND ID "
               "<> CONNECTION_ID() AND STATE = 'Waiting for table metadata lock' AND TIME < " +
               std::to_string(seconds) + " AND INFO LIKE '" + like + "%'") != "0";
  }

  // Every table but the brand lock's and the history, which any run creates and keeps (the history
  // with a row per run), with its checksum.
  std::vector<testing::Row> State() const {
    std::vector<testing::Row> state;
    for (const testing::Row& table :
         db_->Rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                   "DATABASE() AND TABLE_NAME NOT IN ('dosacor_trava', 'dosacor_historico') "
                   "ORDER BY 1")) {
      state.push_back(db_->Rows("CHECKSUM TABLE " + *table.at(0)).at(0));
    }
    return state;
  }
};

class StopTest : public StopFixture, public ::testing::WithParamInterface<Case> {
 protected:
  bool IsCoral() const { return GetParam().machine == "coral"; }

  // A small delivery, then the large one: `big` chooses.
  std::string Input(bool big) const {
    if (IsCoral()) {
      const std::string folder = big ? "grande" : "pequena";
      for (int f = 0; f < (big ? 12 : 1); ++f) {
        dir_.Write(folder + "/f" + std::to_string(f) + ".txt",
                   CoralFile(big ? 10000 : 3, "PROD", f * 10000, 5));
      }
      return folder;
    }
    return dir_.Write(big ? "grande.csv" : "pequena.csv", IquineFile(big ? 400000 : 3));
  }

  testing::RunOutput Run(const std::string& input, const testing::WhileRunning& during = nullptr,
                         const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"-maquina", GetParam().machine,
                                     IsCoral() ? "-pasta" : "-arquivo", input};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args, during);
  }

  // Sends the case's signal once its statement has run for a while; `signalled` says whether it
  // was sent.
  testing::WhileRunning SignalWhileRunning(bool* signalled) const {
    return [this, signalled](int pid) {
      WaitUntil([&] { return Running(GetParam().statement) != "0"; });
      std::this_thread::sleep_for(milliseconds(300));
      *signalled = ::kill(pid, GetParam().signal) == 0;
    };
  }

  // The stop's log line when the previous formulas were kept, or of a validation.
  std::string Stopped(bool validation = false) const {
    return std::string(validation ? "Validação" : "Importação") + " da máquina " +
           GetParam().machine + " interrompida por " +
           (GetParam().signal == SIGINT ? "SIGINT" : "SIGTERM") +
           (validation ? "; nada foi trocado" : "; as fórmulas anteriores foram mantidas");
  }

  std::string Table() const { return "dosacor_" + GetParam().machine; }
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.machine + (info.param.signal == SIGINT ? "Sigint" : "Sigterm") +
         (info.param.statement == "LOAD DATA" ? "WhileLoading" : "");
}

TEST_P(StopTest, SignalKillsTheServersWorkAndKeepsThePreviousFormulas) {
  const Case& c = GetParam();
  ASSERT_EQ(0, Run(Input(false)).status);
  const std::string checksum = "CHECKSUM TABLE " + Table();
  std::vector<testing::Row> previous = db_->Rows(checksum);
  const std::string big = Input(true);

  bool signalled = false;
  testing::RunOutput out = Run(big, SignalWhileRunning(&signalled));
  ASSERT_TRUE(signalled);

  // At once, not after some delay: the run's statements must be over when the process is.
  EXPECT_EQ("0", Running(""));
  EXPECT_EQ(128 + c.signal, out.status) << out.err;
  EXPECT_NE(std::string::npos, out.err.find(Stopped() + "\n")) << out.err;
  EXPECT_EQ(previous, db_->Rows(checksum));
  EXPECT_EQ("0", db_->WorkTables());

  testing::RunOutput again = Run(Input(false));
  EXPECT_EQ(0, again.status) << again.err;
}

INSTANTIATE_TEST_SUITE_P(
    Brands, StopTest,
    ::testing::Values(Case{"iquine", SIGINT, "LOAD DATA"}, Case{"iquine", SIGTERM, "LOAD DATA"},
                      Case{"coral", SIGINT, "INSERT INTO dosacor_coral_carga"},
                      Case{"coral", SIGTERM, "INSERT INTO dosacor_coral_carga"},
                      // files staged side by side, each waiting in its own transaction
                      Case{"coral", SIGINT, "LOAD DATA"}),
    CaseName);

// A validation was to change nothing, and a stop leaves it so: its work table and, for Coral, its
// own staging table go, and the brand is free again at once.
class ValidationStopTest : public StopTest {};

TEST_P(ValidationStopTest, LeavesTheDatabaseAsItWas) {
  const Case& c = GetParam();
  ASSERT_EQ(0, Run(Input(false)).status);
  const std::vector<testing::Row> state = State();
  // The first import leaves no previous catalogue.
  ASSERT_EQ(IsCoral() ? 2u : 1u, state.size());

  bool signalled = false;
  testing::RunOutput out = Run(Input(true), SignalWhileRunning(&signalled), {"-validar"});
  ASSERT_TRUE(signalled);
  EXPECT_EQ("0", Running(""));
  EXPECT_EQ(128 + c.signal, out.status) << out.err;
  EXPECT_EQ(Stopped(/*validation=*/true), testing::LastLogMessage(out.err));
  EXPECT_EQ(state, State());

  testing::RunOutput again = Run(Input(false), nullptr, {"-validar"});
  EXPECT_EQ(0, again.status) << again.err;
}

INSTANTIATE_TEST_SUITE_P(Brands, ValidationStopTest,
                         ::testing::Values(Case{"iquine", SIGTERM, "LOAD DATA"},
                                           // while staging into the validation's own table
                                           Case{"coral", SIGTERM, "LOAD DATA"}),
                         CaseName);

// A stop that comes once the new catalogue is in place: the swap is done and the run says so, and
// the table keeps its trigger. The swap waits for a store's reader; a second reader lines up
// behind the swap, gets the new table the moment it is renamed in and keeps it, so that the run is
// still putting the table's trigger back when the signal comes.
class StopAfterSwapTest : public StopFixture {};

TEST_F(StopAfterSwapTest, SaysTheNewFormulasAreLiveAndKeepsTheTriggers) {
  const std::vector<std::string> import = {"-maquina", "iquine", "-arquivo"};
  auto args = [&](const std::string& file) {
    std::vector<std::string> all = import;
    all.push_back(file);
    return all;
  };
  ASSERT_EQ(0, RunTool(args(dir_.Write("antes.csv", IquineFile(3)))).status);
  db_->Exec(
      "CREATE TRIGGER maiusculas BEFORE INSERT ON dosacor_iquine FOR EACH ROW SET NEW.cor_nome = "
      "UPPER(NEW.cor_nome)");
  const std::string previous = db_->Rows("CHECKSUM TABLE dosacor_iquine").at(0).at(1).value();
  const std::string file = dir_.Write("depois.csv", IquineFile(5));

  const Deadline ctx = Deadline::None();
  std::unique_ptr<db::Handle> reader = Connect(), queued = Connect();
  ASSERT_TRUE(reader->Exec(ctx, "START TRANSACTION").ok());
  ASSERT_TRUE(reader->QueryValue(ctx, "SELECT COUNT(*) FROM dosacor_iquine").ok());
  ASSERT_TRUE(queued->Exec(ctx, "START TRANSACTION").ok());
  Result<std::optional<std::string>> seen = Status::Error("not read");
  std::thread queueing;
  bool signalled = false;
  // The statements of the swap and of the trigger's move, as MetadataWait sends them.
  const std::string rename = "RENAME";
  const std::string trigger = "CREATE";
  testing::RunOutput out = RunTool(args(file), [&](int pid) {
    // Each try of the rename waits 2 s for the lock: the second reader lines up early in one.
    if (!WaitUntil([&] { return WaitsForLock(rename, milliseconds(500)); })) return;
    queueing =
        std::thread([&] { seen = queued->QueryValue(ctx, "SELECT COUNT(*) FROM dosacor_iquine"); });
    const bool lined_up =
        WaitUntil([&] { return WaitsForLock("SELECT COUNT(*)", milliseconds(2000)); });
    (void)reader->Exec(ctx, "COMMIT");
    if (!lined_up) return;
    if (!WaitUntil([&] { return WaitsForLock(trigger, milliseconds(60000)); })) return;
    signalled = ::kill(pid, SIGTERM) == 0;
    // The reader keeps the new table past a try of the trigger's move.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    queueing.join();
    (void)queued->Exec(ctx, "COMMIT");
  });
  if (queueing.joinable()) queueing.join();
  (void)reader->Exec(ctx, "COMMIT");
  ASSERT_TRUE(seen.ok()) << seen.status().message();
  (void)queued->Exec(ctx, "COMMIT");
  ASSERT_TRUE(signalled) << out.err;
  EXPECT_EQ("5", seen.value()) << "the second reader came before the rename";

  EXPECT_EQ(128 + SIGTERM, out.status) << out.err;
  EXPECT_EQ(
      "Importação da máquina iquine interrompida por SIGTERM depois da troca; as fórmulas novas "
      "já estão em uso",
      testing::LastLogMessage(out.err));
  EXPECT_EQ("5", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
  EXPECT_EQ(previous, db_->Rows("CHECKSUM TABLE dosacor_iquine_anterior").at(0).at(1).value());
  EXPECT_EQ((std::vector<testing::Row>{{"dosacor_iquine"}, {"dosacor_iquine_anterior"}}),
            db_->Rows("SHOW TABLES LIKE 'dosacor\\_iquine%'"));
  EXPECT_EQ((std::vector<testing::Row>{{"maiusculas", "dosacor_iquine"}}),
            db_->Rows("SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE FROM information_schema.TRIGGERS "
                      "WHERE TRIGGER_SCHEMA = DATABASE()"));

  testing::RunOutput again = RunTool(args(dir_.Write("de-novo.csv", IquineFile(4))));
  EXPECT_EQ(0, again.status) << again.err;
}

// A SIGTERM at any moment of a short import, again and again: each run ends stopped (143) or, when
// the signal came before the tool listened or after it was done, as it would have. Either way the
// live table holds one whole catalogue, the old or the new, no work table is left, the brand's lock
// is free and the history has no row left running.
TEST_F(StopFixture, ASignalAtAnyMomentLeavesOneWholeCatalogue) {
  if (IsSkipped()) return;
  const std::string first = dir_.Write("a.csv", IquineFile(12000));
  const std::string second = dir_.Write("b.csv", IquineFile(12001));
  auto live = [&] { return *db_->Rows("CHECKSUM TABLE dosacor_iquine").at(0).at(1); };
  ASSERT_EQ(0, RunTool({"-maquina", "iquine", "-arquivo", second}).status);
  const std::string of_second = live();
  ASSERT_EQ(0, RunTool({"-maquina", "iquine", "-arquivo", first}).status);
  const std::string of_first = live();
  ASSERT_NE(of_first, of_second);
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(0, 300);
  for (int round = 0; round < 30; ++round) {
    const bool first_live = live() == of_first;
    const std::string rows_before =
        db_->Value("SELECT COUNT(*) FROM dosacor_historico").value_or("");
    const milliseconds delay(delay_ms(random));
    SCOPED_TRACE("round " + std::to_string(round) + ", SIGTERM after " +
                 std::to_string(delay.count()) + " ms");
    testing::RunOutput out =
        RunTool({"-maquina", "iquine", "-arquivo", first_live ? second : first}, [&](int pid) {
          std::this_thread::sleep_for(delay);
          ::kill(pid, SIGTERM);
        });
    ASSERT_TRUE(out.status == 0 || out.status == 128 + SIGTERM) << out.status << "\n" << out.err;
    const std::string now = live();
    if (out.status == 0) {
      EXPECT_EQ(first_live ? of_second : of_first, now) << out.err;
    } else {
      EXPECT_TRUE(now == of_first || now == of_second) << out.err;
    }
    EXPECT_EQ("0", db_->WorkTables()) << out.err;
    EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM dosacor_historico WHERE resultado = "
                              "'em_andamento'"))
        << out.err;
    if (db_->Value("SELECT COUNT(*) FROM dosacor_historico").value_or("") != rows_before) {
      const testing::Row last =
          db_->Rows(
                 "SELECT resultado, status_saida FROM dosacor_historico ORDER BY id DESC LIMIT 1")
              .at(0);
      EXPECT_EQ(std::to_string(out.status), last.at(1).value_or("")) << out.err;
      EXPECT_EQ(out.status == 0 ? "concluida" : "interrompida", last.at(0).value_or("")) << out.err;
    }
    // Free at once or within the server's noticing the stopped run's connection gone.
    std::unique_ptr<db::Handle> other = Connect();
    const Deadline none = Deadline::None();
    ASSERT_TRUE(other->Exec(none, "SET SESSION innodb_lock_wait_timeout = 20").ok());
    ASSERT_TRUE(other->Exec(none, "START TRANSACTION").ok());
    EXPECT_TRUE(other
                    ->QueryRows(none,
                                "SELECT 1 FROM dosacor_trava WHERE tabela = 'dosacor_iquine' FOR "
                                "UPDATE",
                                1)
                    .ok())
        << out.err;
    ASSERT_TRUE(other->Exec(none, "ROLLBACK").ok());
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace dosacor
