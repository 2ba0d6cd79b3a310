#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "internals/load/client_ids.h"
#include "internals/publish/brand_lock.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::publish {
namespace {

using std::chrono::steady_clock;
using testing::Row;
using testing::RunOutput;

const char kBusy[] =
    "outra importação da Iquine está em andamento neste banco; tente de novo quando ela terminar";

std::string IquineFile(int lines, const std::string& code) {
  std::string text = testing::kIquineHeader;
  for (int i = 0; i < lines; ++i) {
    text += "Tons;" + code + "-" + std::to_string(i) + ";Azul;;Acr\xEDlico;P;0,9 L;900;Preto;" +
            std::to_string(i % 97) + ",5\n";
  }
  return text;
}

// Iquine imports run by the binary as an account with just the rights the README lists, beside an
// account that has no right in the database at all.
class BrandLockTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (IsSkipped()) return;
    runner_ = Account("r");
    intruder_ = Account("u");
    intruder_.database.clear();
    db_->Exec("GRANT CREATE, DROP, ALTER, INSERT, UPDATE, SELECT, TRIGGER ON " + db_->name() +
              ".* TO '" + runner_.user + "'@'127.0.0.1'");
    dir_.Write(".env", testing::EnvFileFor(runner_));
  }

  void TearDown() override {
    for (const std::string& user : users_) db_->Exec("DROP USER '" + user + "'@'127.0.0.1'");
  }

  // A new account with no rights, on the scratch database.
  db::Params Account(const std::string& suffix) {
    db::Params params = db_->params();
    params.user = db_->name() + "_" + suffix;
    params.password = "senha-" + suffix;
    db_->Exec("CREATE USER '" + params.user + "'@'127.0.0.1' IDENTIFIED BY '" + params.password +
              "'");
    users_.push_back(params.user);
    return params;
  }

  RunOutput Run(const std::string& file, const testing::WhileRunning& during = nullptr) {
    return RunTool({"-maquina", "iquine", "-arquivo", file}, during);
  }
  // A run of a delivery that replaces the last one whole.
  RunOutput Replace(const std::string& file) {
    return RunTool({"-maquina", "iquine", "-arquivo", file, "-limite-remocao", "100"});
  }

  std::string Codes() {
    return db_->Value("SELECT CONCAT(COUNT(*), ' ', MIN(cor_codigo)) FROM dosacor_iquine")
        .value_or("");
  }

  db::Params runner_, intruder_;
  std::vector<std::string> users_;
};

TEST_F(BrandLockTest, AnAccountWithoutRightsInTheDatabaseCannotHoldTheBrand) {
  ASSERT_EQ(0, Run(dir_.Write("a.csv", IquineFile(3, "A"))).status);

  std::unique_ptr<db::Handle> intruder = db::Handle::Open("mysql", intruder_).value();
  const Deadline ctx = Deadline::None();
  for (const std::string& name :
       {"'dosacor_iquine." + load::Md5Hex(db_->name()) + "'", std::string("'dosacor_iquine'"),
        std::string("'dosacor_trava'")}) {
    EXPECT_EQ("1", intruder->QueryValue(ctx, "SELECT GET_LOCK(" + name + ", 0)").value());
  }
  ASSERT_TRUE(intruder->Exec(ctx, "START TRANSACTION").ok());
  const std::string in = db_->name() + ".";
  for (const std::string& denied :
       {"SELECT * FROM " + in + "dosacor_trava FOR UPDATE",
        "SELECT * FROM " + in + "dosacor_trava LOCK IN SHARE MODE",
        "SELECT * FROM " + in + "dosacor_iquine FOR UPDATE",
        "LOCK TABLES " + in + "dosacor_trava WRITE",
        "INSERT INTO " + in + "dosacor_trava VALUES ('dosacor_iquine')"}) {
    EXPECT_FALSE(intruder->Exec(ctx, denied).ok()) << denied;
  }

  RunOutput out = Replace(dir_.Write("b.csv", IquineFile(5, "B")));
  EXPECT_EQ(0, out.status) << out.err;
  EXPECT_EQ("5 B-0", Codes());
}

TEST_F(BrandLockTest, ASecondRunStopsAtOnce) {
  ASSERT_EQ(0, Run(dir_.Write("a.csv", IquineFile(3, "A"))).status);
  BrandLock first(db::Handle::Open("mysql", runner_).value(), "dosacor_iquine");
  ASSERT_TRUE(first.Take(Deadline::None()).value());

  const auto start = steady_clock::now();
  RunOutput out = Run(dir_.Write("b.csv", IquineFile(5, "B")));
  const auto took = steady_clock::now() - start;
  EXPECT_EQ(1, out.status) << out.err;
  EXPECT_EQ(kBusy, testing::LastLogMessage(out.err));
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ("3 A-0", Codes());
}

// The server frees the lock of a killed process's connection as it closes: the next run need not
// wait for anything.
TEST_F(BrandLockTest, TheRunAfterAKilledOneStartsAtOnce) {
  ASSERT_EQ(0, Run(dir_.Write("a.csv", IquineFile(3, "A"))).status);
  bool killed = false;
  RunOutput first = Run(dir_.Write("grande.csv", IquineFile(400000, "G")), [&](int pid) {
    const auto give_up = steady_clock::now() + std::chrono::seconds(60);
    while (db_->Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
                      "AND INFO LIKE 'LOAD DATA%'") == "0" &&
           steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    killed = ::kill(pid, SIGKILL) == 0;
  });
  ASSERT_TRUE(killed);
  EXPECT_EQ(128 + SIGKILL, first.status);

  const auto start = steady_clock::now();
  RunOutput next = Replace(dir_.Write("b.csv", IquineFile(5, "B")));
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
  std::cout << "[lock] run after a killed one: exit " << next.status << " in " << took.count()
            << " ms" << std::endl;
  EXPECT_EQ(0, next.status) << next.err;
  EXPECT_EQ("5 B-0", Codes());
  EXPECT_EQ("0", db_->WorkTables());
}

}  // namespace
}  // namespace dosacor::publish
