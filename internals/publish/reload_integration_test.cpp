#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "internals/publish/brand_lock.h"
#include "internals/publish/reload.h"
#include "internals/report/report.h"
#include "pkg/logging/logging.h"
#include "pkg/sql/must_exec.h"
#include "pkg/sql/quote.h"
#include "testing/database.h"
#include "testing/scratch_fixture.h"

namespace dosacor::publish {
namespace {

using testing::Row;

const char kBusy[] =
    "outra importação da X está em andamento neste banco; tente de novo quando ela terminar";

// The safe reload driven by hand on a brand table "dosacor_x", with a second connection that can
// end the lock's connection and a rival run that can take the lock.
class SafeReloadTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (IsSkipped()) return;
    run_ = Connect();
    other_ = Connect();
    db_->Exec(CreateFormulaTable("dosacor_x") +
              "INSERT INTO dosacor_x (cor_codigo) VALUES ('old');");
  }

  // Whether another run gets the lock, at once. It keeps it until RivalLets.
  bool RivalTakesLock() {
    rival_.emplace(Connect(), "dosacor_x");
    Result<bool> taken = rival_->Take(ctx_);
    EXPECT_TRUE(taken.ok()) << taken.status().message();
    return taken.ok() && taken.value();
  }
  void RivalLets() { rival_->Release(ctx_); }

  // Ends the connection that holds the lock, as a cut-off or a restart of the server would, and
  // waits until the server has let it go. The server's list of transactions is a copy renewed
  // when read more than a tenth of a second after the last reading: it is read less often than
  // that until it shows a transaction whose connection is still there.
  void KillLockConnection() {
    std::optional<std::string> holder;
    for (int i = 0; i < 40 && !holder; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      holder = db_->Value(
          "SELECT t.trx_mysql_thread_id FROM information_schema.INNODB_TRX t JOIN "
          "information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id WHERE p.DB = "
          "DATABASE()");
    }
    ASSERT_TRUE(holder);
    ASSERT_TRUE(other_->Exec(ctx_, "KILL CONNECTION " + *holder).ok());
    for (int i = 0; i < 200 && db_->Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST "
                                          "WHERE ID = " +
                                          *holder) != "0";
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The swap, once the work table is ready for it.
  static Status ReadyThenSwap(SafeReload& reload, std::optional<uint64_t> rows = std::nullopt) {
    Status ready = reload.Ready(rows);
    return ready.ok() ? reload.Swap() : ready;
  }

  // Begins, fills the work table with one new row and hands the reload over.
  SafeReload Filled() {
    Result<SafeReload> reload = SafeReload::Begin(ctx_, *run_, report_, "dosacor_x", "X");
    EXPECT_TRUE(reload.ok()) << reload.status().message();
    reload.value().PrepareWorkTable();
    sql::MustExec(ctx_, *run_,
                  "INSERT INTO " + reload.value().work_table() + " (cor_codigo) VALUES ('new')");
    return std::move(reload).value();
  }

  std::vector<Row> Codes() { return db_->Rows("SELECT cor_codigo FROM dosacor_x"); }
  std::vector<Row> Tables() { return db_->Rows("SHOW TABLES"); }

  Deadline ctx_ = Deadline::None();
  report::Report report_;
  std::unique_ptr<db::Handle> run_, other_;
  std::optional<BrandLock> rival_;
};

TEST_F(SafeReloadTest, SwapsTheWorkTableInAndReleasesTheLock) {
  SafeReload reload = Filled();
  const std::string work = reload.work_table();
  EXPECT_TRUE(std::regex_match(work, std::regex("dosacor_x_carga_[0-9a-f]{16}"))) << work;
  EXPECT_EQ((std::vector<Row>{{"dosacor_trava"}, {"dosacor_x"}, {work}}), Tables());
  EXPECT_FALSE(RivalTakesLock());
  EXPECT_TRUE(ReadyThenSwap(reload).ok());
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());
  EXPECT_EQ((std::vector<Row>{{"dosacor_trava"}, {"dosacor_x"}, {"dosacor_x_anterior"}}), Tables());
  EXPECT_EQ(std::vector<Row>{{"old"}}, db_->Rows("SELECT cor_codigo FROM dosacor_x_anterior"));
  EXPECT_TRUE(RivalTakesLock());
}

// A stop has only a connection of its own: the reload's plan, carried out there, leaves the
// database as it was and the brand free; once the swap is made, the plan keeps the new catalogue
// and holds nothing more.
TEST_F(SafeReloadTest, ItsPlanUndoesTheRunFromAnotherConnection) {
  {
    SafeReload reload = Filled();
    reload.DropWithWorkTable("dosacor_x_extra");
    db_->Exec("CREATE TABLE dosacor_x_extra (a INT)");
    const undo::Plan plan = reload.Plan();
    EXPECT_FALSE(plan.swapped);
    undo::CarryOut(ctx_, *other_, plan);
    EXPECT_EQ((std::vector<Row>{{"dosacor_trava"}, {"dosacor_x"}}), Tables());
    EXPECT_TRUE(RivalTakesLock());
    RivalLets();
  }
  SafeReload reload = Filled();
  ASSERT_TRUE(ReadyThenSwap(reload).ok());
  const undo::Plan plan = reload.Plan();
  EXPECT_TRUE(plan.swapped);
  EXPECT_TRUE(plan.drop.empty());
  EXPECT_TRUE(plan.release.empty());
  EXPECT_EQ("", plan.lock_holder);
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());
}

TEST_F(SafeReloadTest, KeysAreBuiltAfterTheLoadInTheTablesOwnForm) {
  // Each server's own way of hiding a key, and MySQL's keys on an expression.
  const bool mysql = testing::TestServerIsMysql();
  db_->Exec(std::string("ALTER TABLE dosacor_x ADD UNIQUE KEY u (id), ADD KEY mine (corante(5), "
                        "mls DESC) COMMENT 'da loja', ADD KEY hidden (base) ") +
            (mysql ? "INVISIBLE, ADD KEY expr ((UPPER(produto)), base)" : "IGNORED"));
  const std::string layout = db_->Rows("SHOW CREATE TABLE dosacor_x")[0][1].value();
  SafeReload reload = Filled();
  // While it is filled the work table keeps its unique key only.
  EXPECT_EQ((std::vector<Row>{{"u"}}),
            db_->Rows("SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE "
                      "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                      reload.work_table() + "'"));
  ASSERT_TRUE(ReadyThenSwap(reload).ok());
  EXPECT_EQ(layout, db_->Rows("SHOW CREATE TABLE dosacor_x")[0][1].value());
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());
}

TEST_F(SafeReloadTest, BeginGivesUpWhenAnotherRunHoldsTheLock) {
  ASSERT_TRUE(RivalTakesLock());
  Result<SafeReload> reload = SafeReload::Begin(ctx_, *run_, report_, "dosacor_x", "X");
  EXPECT_EQ(kBusy, reload.status().message());
  RivalLets();
  EXPECT_TRUE(SafeReload::Begin(ctx_, *run_, report_, "dosacor_x", "X").ok());
}

// While the run fills its work table, another one (say, a run that took over a lapsed claim
// through another Galera node) drops and re-creates "<table>_carga" with as many rows: the swap
// still puts in this run's rows, which a work table of that shared name would not.
TEST_F(SafeReloadTest, RowsAnotherRunWroteAreNeverSwappedIn) {
  SafeReload first = Filled();
  db_->Exec(
      "DROP TABLE IF EXISTS dosacor_x_carga; CREATE TABLE dosacor_x_carga LIKE dosacor_x;"
      "INSERT INTO dosacor_x_carga (cor_codigo) VALUES ('rival')");
  ASSERT_TRUE(ReadyThenSwap(first, 1).ok());
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());

  SafeReload second = Filled();
  EXPECT_NE(first.work_table(), second.work_table());
}

// Another import writes into this run's work table between the filling and the swap, as one
// through a server that does not see the lock could: the count differs, and the run aborts
// having swapped nothing.
TEST_F(SafeReloadTest, ReadyAbortsWhenTheWorkTableHoldsRowsThisRunDidNotWrite) {
  {
    SafeReload reload = Filled();
    ASSERT_TRUE(
        other_->Exec(ctx_, "INSERT INTO " + reload.work_table() + " (cor_codigo) VALUES ('rival')")
            .ok());
    std::string aborted = "<no abort>";
    try {
      (void)reload.Ready(1);
    } catch (const logging::AbortError& abort) {
      aborted = abort.message();
    }
    EXPECT_EQ(
        "a nova carga de dosacor_x tem 2 linhas, mas esta importação gravou 1: outra importação "
        "da X mexeu nela ao mesmo tempo; nada foi trocado e as fórmulas anteriores foram mantidas",
        aborted);
  }
  EXPECT_EQ(std::vector<Row>{{"old"}}, Codes());
  EXPECT_EQ((std::vector<Row>{{"dosacor_trava"}, {"dosacor_x"}}), Tables());
  EXPECT_TRUE(RivalTakesLock());
}

// Work tables of killed runs, of this version and of the one before, and the old rows of a run
// killed just after its swap.
TEST_F(SafeReloadTest, PrepareDropsLeftOversAndCopiesTheLayout) {
  db_->Exec(
      "ALTER TABLE dosacor_x ADD obs INT; CREATE TABLE dosacor_x_carga (a INT);"
      "INSERT INTO dosacor_x_carga VALUES (1); CREATE TABLE dosacor_x_descarte (a INT);"
      "CREATE TABLE dosacor_x_anterior (a INT);"
      "CREATE TABLE dosacor_x_carga_0123456789abcdef (a INT);"
      "CREATE TABLE dosacor_xy_carga (a INT)");
  SafeReload reload = Filled();
  // The previous catalogue is no left-over: it stays until a swap replaces it.
  EXPECT_EQ((std::vector<Row>{{"dosacor_trava"},
                              {"dosacor_x"},
                              {"dosacor_x_anterior"},
                              {reload.work_table()},
                              {"dosacor_xy_carga"}}),
            Tables());
  EXPECT_EQ((std::vector<Row>{{"new", std::nullopt}}),
            db_->Rows("SELECT cor_codigo, obs FROM " + reload.work_table()));
}

// The lock is on a connection of its own: the run's connection may come and go.
TEST_F(SafeReloadTest, LockOutlivesTheRunConnection) {
  SafeReload reload = Filled();
  run_->Close();
  EXPECT_FALSE(RivalTakesLock());
  ASSERT_TRUE(run_->Ping().ok());
  EXPECT_TRUE(ReadyThenSwap(reload).ok());
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());
  EXPECT_TRUE(RivalTakesLock());
}

TEST_F(SafeReloadTest, SwapTakesTheLockAgainAfterItsConnectionWasLost) {
  SafeReload reload = Filled();
  KillLockConnection();
  EXPECT_TRUE(ReadyThenSwap(reload).ok());
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());
  EXPECT_TRUE(RivalTakesLock());
}

TEST_F(SafeReloadTest, SwapRefusesWhenAnotherRunTookTheLostLock) {
  SafeReload reload = Filled();
  KillLockConnection();
  ASSERT_TRUE(RivalTakesLock());
  EXPECT_EQ(kBusy, ReadyThenSwap(reload).message());
  EXPECT_EQ(std::vector<Row>{{"old"}}, Codes());
}

TEST_F(SafeReloadTest, HoldAsksTheServer) {
  SafeReload reload = Filled();
  Result<bool> held = reload.Hold();
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held.value());

  KillLockConnection();  // the lock goes; the next Hold takes it again
  held = reload.Hold();
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held.value());
  EXPECT_FALSE(RivalTakesLock());

  KillLockConnection();
  ASSERT_TRUE(RivalTakesLock());
  held = reload.Hold();
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(held.value());
}

}  // namespace
}  // namespace dosacor::publish
