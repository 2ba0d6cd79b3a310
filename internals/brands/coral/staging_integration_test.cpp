// Another account's rights on stg_coral, against the Coral import: what it writes there or makes
// the server do there never reaches the catalogue.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "pkg/db/db.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

using testing::Row;

// A Coral delivery of `lines` lines, colours CR0 onwards, one tinter of 1 shot each.
std::string CoralLines(int lines) {
  std::string text = testing::kCoralHeader;
  for (int i = 0; i < lines; ++i) {
    text += std::to_string(i + 1) + ";CR" + std::to_string(i) +
            ";N;A;3600;PROD;AA;;;;;1;;;;;f;p;1;1;d;1;g;Cor;x;y;z;n\n";
  }
  return text;
}

// Whether the process `pid` has not ended yet (a zombie has).
bool Running(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

class StagingTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (IsSkipped()) return;
    dir_.Write("primeira/a.txt", CoralLines(3));
    ASSERT_EQ(0, Import("primeira").status);
  }

  testing::RunOutput Import(const std::string& pasta, const std::vector<std::string>& more = {},
                            const testing::WhileRunning& during = nullptr) const {
    std::vector<std::string> args = {"-maquina", "coral", "-pasta", pasta};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args, during);
  }

  // An account with only `privileges` on stg_coral.
  std::unique_ptr<testing::ScratchAccount> Hostile(const std::string& privileges) const {
    auto account = std::make_unique<testing::ScratchAccount>(*db_, "USAGE");
    db_->Exec("GRANT " + privileges + " ON `" + db_->name() + "`.stg_coral TO '" +
              account->params().user + "'@'127.0.0.1'");
    return account;
  }

  std::string Formulas(const std::string& condition) const {
    return db_->Value("SELECT COUNT(*) FROM dosacor_coral WHERE " + condition).value_or("NULL");
  }
};

TEST_F(StagingTest, RowsInsertedIntoStgCoralDuringAnImportDoNotReachTheCatalogue) {
  constexpr int kLines = 20000;
  dir_.Write("d/a.txt", CoralLines(kLines));
  auto account = Hostile("INSERT");
  int inserted = 0;
  testing::RunOutput run = Import("d", {"-estrito"}, [&](int pid) {
    std::unique_ptr<db::Handle> hostile = db::Handle::Open("mysql", account->params()).value();
    while (Running(pid)) {
      inserted += hostile
                      ->Exec(Deadline::After(std::chrono::seconds(5)),
                             "INSERT INTO stg_coral (recordid, colorid, base, can, product, "
                             "tinter1, shot1) VALUES (1, 'CR-INJ', 'A', 3600, 'PROD', 'AA', 9)")
                      .ok();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_GT(inserted, 10);
  EXPECT_EQ(std::to_string(kLines), Formulas("TRUE"));
  EXPECT_EQ("0", Formulas("cor_codigo = 'CR-INJ'"));
  EXPECT_EQ("0", db_->WorkTables());
}

TEST_F(StagingTest, TriggerOnStgCoralChangesNothingInTheCatalogue) {
  auto account = Hostile("SELECT, UPDATE, TRIGGER");
  std::unique_ptr<db::Handle> hostile = db::Handle::Open("mysql", account->params()).value();
  Status made = hostile->Exec(Deadline::None(),
                              "CREATE TRIGGER inflate BEFORE INSERT ON stg_coral FOR EACH ROW SET "
                              "NEW.shot1 = NEW.shot1 * 100, NEW.colorid = IF(NEW.colorid = 'CR1', "
                              "'CR-INJ', NEW.colorid)");
  ASSERT_TRUE(made.ok()) << made.message();
  // One colour more than the first import's, so that the catalogue changes and is swapped in.
  dir_.Write("d/a.txt", CoralLines(4));
  testing::RunOutput run = Import("d", {"-estrito"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ((std::vector<Row>{{"CR0", "0.31"}, {"CR1", "0.31"}, {"CR2", "0.31"}, {"CR3", "0.31"}}),
            db_->Rows("SELECT cor_codigo, mls FROM dosacor_coral ORDER BY 1"));
  // The trigger went with the staging table it was made on.
  EXPECT_EQ((std::vector<Row>{{"CR0", "1.00"}, {"CR1", "1.00"}, {"CR2", "1.00"}, {"CR3", "1.00"}}),
            db_->Rows("SELECT colorid, shot1 FROM stg_coral ORDER BY 1"));
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM information_schema.TRIGGERS WHERE "
                            "TRIGGER_SCHEMA = DATABASE()"));
}

// stg_coral joins the swap's RENAME under its bounded wait: an account that holds it in an open
// transaction delays the swap by -espera-troca at most, and the run then changes nothing.
TEST_F(StagingTest, AccountHoldingStgCoralDelaysTheSwapNoLongerThanItsWait) {
  auto account = Hostile("SELECT");
  std::unique_ptr<db::Handle> hostile = db::Handle::Open("mysql", account->params()).value();
  ASSERT_TRUE(hostile->Exec(Deadline::None(), "START TRANSACTION").ok());
  ASSERT_TRUE(hostile->QueryValue(Deadline::None(), "SELECT COUNT(*) FROM stg_coral").ok());
  const std::vector<Row> formulas = db_->Rows("SELECT * FROM dosacor_coral ORDER BY cor_codigo");
  dir_.Write("d/a.txt", CoralLines(5));
  const auto start = std::chrono::steady_clock::now();
  testing::RunOutput run = Import("d", {"-espera-troca", "3"});
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "a troca de dosacor_coral esperou 3 s pelas conexões que usam a tabela (-espera-troca 3); "
      "nada foi trocado e as fórmulas anteriores foram mantidas",
      testing::LastLogMessage(run.err));
  EXPECT_LT(took, 30.0);
  EXPECT_EQ(formulas, db_->Rows("SELECT * FROM dosacor_coral ORDER BY cor_codigo"));
  ASSERT_TRUE(hostile->Exec(Deadline::None(), "COMMIT").ok());
  EXPECT_EQ("3", db_->Value("SELECT COUNT(*) FROM stg_coral"));
  EXPECT_EQ("0", db_->WorkTables());
  EXPECT_EQ(0, Import("d").status);
  EXPECT_EQ("5", db_->Value("SELECT COUNT(*) FROM stg_coral"));
}

// stg_coral holds the lines of the last import: a failed run, or a validation, leaves it as it was.
TEST_F(StagingTest, StgCoralKeepsTheLastImportsLines) {
  const std::string kStaged = "SELECT colorid FROM stg_coral ORDER BY 1";
  const std::vector<Row> last = db_->Rows(kStaged);
  ASSERT_EQ(3u, last.size());
  dir_.Write("d/a.txt", CoralLines(5));
  // Too few fields: strict mode refuses the file.
  dir_.Write("d/b.txt",
             CoralLines(2).substr(0, CoralLines(2).find("\n2;")) + "\n9;CR9;N;A;3600;PROD;AA\n");
  EXPECT_EQ(1, Import("d", {"-estrito"}).status);
  EXPECT_EQ(last, db_->Rows(kStaged));
  EXPECT_EQ(0, Import("d", {"-validar"}).status);
  EXPECT_EQ(last, db_->Rows(kStaged));
  EXPECT_EQ("0", db_->WorkTables());

  dir_.Write("e/a.txt", CoralLines(5));
  ASSERT_EQ(0, Import("e").status);
  EXPECT_EQ("5", db_->Value("SELECT COUNT(*) FROM stg_coral"));
  EXPECT_EQ("0", db_->WorkTables());
}

}  // namespace
}  // namespace dosacor::loader
