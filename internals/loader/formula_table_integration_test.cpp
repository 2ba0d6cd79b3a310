#include <gtest/gtest.h>

#include "internals/loader/formula_table.h"
#include "internals/loader/loader.h"
#include "testing/database.h"

namespace dosacor::loader {
namespace {

using testing::Row;

const char kLock[] = "CONCAT('dosacor_x.', MD5(DATABASE()))";
const char kBusy[] =
    "outra importação da X está em andamento neste banco; tente de novo quando ela terminar";

// The safe reload driven by hand on a brand table "dosacor_x", with a second connection that can
// take the lock.
class SafeReloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DOSACOR_REQUIRE_SERVER();
    db_ = std::make_unique<testing::ScratchDatabase>();
    run_ = db::Handle::Open("mysql", db_->params()).value();
    other_ = db::Handle::Open("mysql", db_->params()).value();
    db_->Exec(CreateFormulaTable("dosacor_x") +
              "INSERT INTO dosacor_x (cor_codigo) VALUES ('old');");
  }

  // Waiting gives the server the moment it takes to notice a closed connection and free its lock.
  std::optional<std::string> OtherTakesLock(int wait_seconds = 0) {
    return other_
        ->QueryValue(ctx_, std::string("SELECT GET_LOCK(") + kLock + ", " +
                               std::to_string(wait_seconds) + ")")
        .value();
  }

  // Begins, fills the work table with one new row and hands the reload over.
  SafeReload Filled() {
    Result<SafeReload> reload = SafeReload::Begin(ctx_, *run_, "dosacor_x", "X");
    EXPECT_TRUE(reload.ok()) << reload.status().message();
    reload.value().PrepareWorkTable();
    MustExec(ctx_, *run_, "INSERT INTO dosacor_x_carga (cor_codigo) VALUES ('new')");
    return std::move(reload).value();
  }

  std::vector<Row> Codes() { return db_->Rows("SELECT cor_codigo FROM dosacor_x"); }
  std::vector<Row> Tables() { return db_->Rows("SHOW TABLES"); }

  Deadline ctx_ = Deadline::None();
  std::unique_ptr<testing::ScratchDatabase> db_;
  std::unique_ptr<db::Handle> run_, other_;
};

TEST_F(SafeReloadTest, SwapsTheWorkTableInAndReleasesTheLock) {
  SafeReload reload = Filled();
  EXPECT_EQ("dosacor_x_carga", reload.work_table());
  EXPECT_EQ((std::vector<Row>{{"dosacor_x"}, {"dosacor_x_carga"}}), Tables());
  EXPECT_EQ("0", OtherTakesLock());
  EXPECT_TRUE(reload.Swap().ok());
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());
  EXPECT_EQ((std::vector<Row>{{"dosacor_x"}, {"dosacor_x_anterior"}}), Tables());
  EXPECT_EQ(std::vector<Row>{{"old"}}, db_->Rows("SELECT cor_codigo FROM dosacor_x_anterior"));
  EXPECT_EQ("1", OtherTakesLock());
}

TEST_F(SafeReloadTest, KeysAreBuiltAfterTheLoadInTheTablesOwnForm) {
  db_->Exec(
      "ALTER TABLE dosacor_x ADD UNIQUE KEY u (id), ADD KEY mine (corante(5), mls DESC) "
      "COMMENT 'da loja', ADD KEY hidden (base) IGNORED");
  const std::string layout = db_->Rows("SHOW CREATE TABLE dosacor_x")[0][1].value();
  SafeReload reload = Filled();
  // While it is filled the work table keeps its unique key only.
  EXPECT_EQ((std::vector<Row>{{"u"}}),
            db_->Rows("SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE "
                      "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'dosacor_x_carga'"));
  ASSERT_TRUE(reload.Swap().ok());
  EXPECT_EQ(layout, db_->Rows("SHOW CREATE TABLE dosacor_x")[0][1].value());
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());
}

TEST_F(SafeReloadTest, BeginGivesUpWhenAnotherRunHoldsTheLock) {
  ASSERT_EQ("1", OtherTakesLock());
  Result<SafeReload> reload = SafeReload::Begin(ctx_, *run_, "dosacor_x", "X");
  EXPECT_EQ(kBusy, reload.status().message());
}

TEST_F(SafeReloadTest, PrepareDropsLeftOversAndCopiesTheLayout) {
  db_->Exec(
      "ALTER TABLE dosacor_x ADD obs INT; CREATE TABLE dosacor_x_carga (a INT);"
      "INSERT INTO dosacor_x_carga VALUES (1); CREATE TABLE dosacor_x_descarte (a INT);"
      "CREATE TABLE dosacor_x_anterior (a INT);");
  SafeReload reload = Filled();
  // The previous catalogue is no left-over: it stays until a swap replaces it.
  EXPECT_EQ((std::vector<Row>{{"dosacor_x"}, {"dosacor_x_anterior"}, {"dosacor_x_carga"}}),
            Tables());
  EXPECT_EQ((std::vector<Row>{{"new", std::nullopt}}),
            db_->Rows("SELECT cor_codigo, obs FROM dosacor_x_carga"));
}

TEST_F(SafeReloadTest, SwapTakesTheLockAgainAfterTheConnectionWasReopened) {
  SafeReload reload = Filled();
  run_->Close();
  ASSERT_TRUE(run_->Ping().ok());
  EXPECT_TRUE(reload.Swap().ok());
  EXPECT_EQ(std::vector<Row>{{"new"}}, Codes());
  EXPECT_EQ("1", OtherTakesLock());
}

TEST_F(SafeReloadTest, SwapRefusesWhenAnotherRunTookTheLostLock) {
  SafeReload reload = Filled();
  run_->Close();
  ASSERT_EQ("1", OtherTakesLock(5));
  EXPECT_EQ(kBusy, reload.Swap().message());
  EXPECT_EQ(std::vector<Row>{{"old"}}, Codes());
}

TEST_F(SafeReloadTest, HoldAsksTheServer) {
  SafeReload reload = Filled();
  Result<bool> held = reload.Hold();
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held.value());

  run_->Close();  // the lock goes, the serial stays until the next statement
  held = reload.Hold();
  ASSERT_TRUE(held.ok());
  EXPECT_TRUE(held.value());
  EXPECT_EQ("0", OtherTakesLock());

  run_->Close();
  ASSERT_EQ("1", OtherTakesLock(5));
  held = reload.Hold();
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(held.value());
}

}  // namespace
}  // namespace dosacor::loader
