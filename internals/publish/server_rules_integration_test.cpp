// Two servers in one process, the test server and the one that offers TLS: each run takes the
// rules of the server it reaches, never those another server gave first.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internals/publish/reload.h"
#include "internals/publish/server_rules.h"
#include "internals/report/report.h"
#include "testing/database.h"

namespace dosacor::publish {
namespace {

// The server that offers TLS demands primary keys for the test's length; the other does not.
class TwoServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DOSACOR_REQUIRE_SERVER();
    DOSACOR_REQUIRE_TLS_SERVER();
    plain_ = std::make_unique<testing::ScratchDatabase>();
    keyed_ = std::make_unique<testing::ScratchDatabase>(testing::TestTlsServer()->params);
    // Tables made before the server demanded keys, as in a database that had them first.
    for (testing::ScratchDatabase* db : {plain_.get(), keyed_.get()}) {
      db->Exec(CreateFormulaTable("dosacor_x"));
    }
    keyed_->Exec(std::string("SET GLOBAL ") + testing::PrimaryKeyRule() + " = ON");
  }
  void TearDown() override {
    if (keyed_) keyed_->Exec(std::string("SET GLOBAL ") + testing::PrimaryKeyRule() + " = OFF");
  }

  std::unique_ptr<db::Handle> Open(const testing::ScratchDatabase& db) {
    return db::Handle::Open("mysql", db.params()).value();
  }

  // The work table's columns, the invisible ones too.
  static std::string Columns(const testing::ScratchDatabase& db, const std::string& table) {
    return db
        .Value(
            "SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
            "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
            table + "'")
        .value_or("");
  }

  Deadline ctx_ = Deadline::None();
  std::unique_ptr<testing::ScratchDatabase> plain_, keyed_;
};

TEST_F(TwoServersTest, EachServerGivesItsOwnRules) {
  std::unique_ptr<db::Handle> plain = Open(*plain_), keyed = Open(*keyed_);
  // Either order: the second server's rules are its own.
  EXPECT_FALSE(ReadServerRules(ctx_, *plain).primary_key_required);
  EXPECT_TRUE(ReadServerRules(ctx_, *keyed).primary_key_required);
  EXPECT_FALSE(ReadServerRules(ctx_, *plain).primary_key_required);
  EXPECT_EQ(plain_->Value("SELECT @@thread_pool_size"),
            std::to_string(ReadServerRules(ctx_, *plain).processors));
  EXPECT_EQ(keyed_->Value("SELECT @@thread_pool_size"),
            std::to_string(ReadServerRules(ctx_, *keyed).processors));
}

// Both reloads in one process: the work table takes the invisible key on the server that demands
// it, and only there.
TEST_F(TwoServersTest, EachReloadFollowsItsOwnServer) {
  std::unique_ptr<db::Handle> plain = Open(*plain_), keyed = Open(*keyed_);
  report::Report report;
  Result<SafeReload> on_plain = SafeReload::Begin(ctx_, *plain, report, "dosacor_x", "X");
  ASSERT_TRUE(on_plain.ok()) << on_plain.status().message();
  Result<SafeReload> on_keyed = SafeReload::Begin(ctx_, *keyed, report, "dosacor_x", "X");
  ASSERT_TRUE(on_keyed.ok()) << on_keyed.status().message();
  EXPECT_FALSE(on_plain.value().rules().primary_key_required);
  EXPECT_TRUE(on_keyed.value().rules().primary_key_required);

  on_plain.value().PrepareWorkTable();
  on_keyed.value().PrepareWorkTable();
  const std::string layout =
      "colecao,cor_codigo,cor_nome,produto,base,embalagem,capacidade,"
      "corante,mls,id";
  EXPECT_EQ(layout, Columns(*plain_, on_plain.value().work_table()));
  EXPECT_EQ("dosacor_linha," + layout, Columns(*keyed_, on_keyed.value().work_table()));
}

}  // namespace
}  // namespace dosacor::publish
