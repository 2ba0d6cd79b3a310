// The tool against a Galera cluster and against a primary with a read-only replica
// (scripts/test-cluster). Built into dosacor_cluster_tests, apart from the other integration tests,
// so that they need a single server only.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/cluster.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/subprocess.h"

namespace dosacor::cluster {
namespace {

using testing::kCoralHeader;
using testing::kIquineHeader;
using namespace std::string_literals;

using testing::QueryRows;
using testing::Row;
using testing::RunOutput;

// What a failed run said: its panic line when it aborted, else its last log line.
std::string Message(const std::string& err) {
  // The match keeps "panic: " itself and ends before the next newline. When the panic text is the
  // last thing in the output and no newline follows, `find` gives npos and the count is so large
  // that `substr` simply takes the rest.
  size_t panic = err.find("panic: ");
  if (panic == std::string::npos) return testing::LastLogMessage(err);
  return err.substr(panic, err.find('\n', panic) - panic);
}

// Made-up deliveries in latin1. `variant` changes every line, so that two deliveries of one size
// give different tables.
std::string DelimitedFile(int lines, int variant, bool notice, bool ounces) {
  // The two flags choose among the three layouts used here. Notice alone gives the Iquine columns,
  // neither flag the Suvinil ones, and both the Sherwin-Williams ones. The header and each line
  // below must add their optional fields under the same conditions, or the columns shift.
  std::string text = "colecao;cor_codigo;cor_nome;" + std::string(notice ? "aviso;" : "") +
                     "produto;base;embalagem;capacidade;corante;" + (ounces ? "oz;" : "") + "ml\n";
  for (int i = 0; i < lines; ++i) {
    // The line number is part of the colour code, so every line is a formula of its own and a file
    // of N lines gives N table rows. For i = 503 and variant 2 the line holds IQ-503, product "...
    // 6" (503 % 7), base B2 (503 % 3) and amount 3,12.
    const std::string n = std::to_string(i);
    text += "Tons do Brasil " + std::to_string(variant) + ";IQ-" + n + ";Azul C\xE9u " + n + ";";
    if (notice) text += i % 20 == 0 ? "\"Cor sob encomenda; consulte\";" : ";";
    text += "Acr\xEDlico Fosco Premium " + std::to_string(i % 7) + ";B" + std::to_string(i % 3) +
            ";3,6 L;3600;Amarelo \xD3xido " + std::to_string(variant) + ";";
    if (ounces) text += "0,017;";
    text += std::to_string(i % 500) + "," + std::to_string(10 + variant) + "\n";
  }
  return text;
}

// Deliveries of two variants share their colour codes. A larger file of another variant therefore
// changes the common lines and adds the rest, and a smaller one removes those past its end.
std::string IquineFile(int lines, int variant) {
  return DelimitedFile(lines, variant, true, false);
}

// A Coral delivery of `lines` formula lines (five rows each) in two product folders under
// `folder` of `dir`; returns the folder's path.
std::string WriteCoral(const testing::TempDir& dir, const std::string& folder, int lines,
                       int variant) {
  // Lines go alternately to the two files by their index, each file with a header of its own. The
  // delivery is whole only if both folders are read: 400 lines are 200 in each file.
  std::string files[2] = {kCoralHeader, kCoralHeader};
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    std::string line = std::to_string(i + 1) + ";CR" + n + ";10YY " + n + "/" +
                       std::to_string(variant) + ";A;3600;Coralar Acr\xEDlico Fosco";
    for (int t = 0; t < 5; ++t) line += ";t" + std::to_string((i + t + variant) % 12);
    for (int t = 0; t < 5; ++t) line += ";" + std::to_string(1 + t + i % 90) + "," + n.back();
    line += ";coral.cdb;Cores do Brasil;3600;10,5;12/03/2024;1,25;G1;Cor " + n + ";PB;B;P;\n";
    files[i % 2] += line;
  }
  dir.Write(folder + "/acrilicos/formulas.txt", files[0]);
  dir.Write(folder + "/esmaltes/formulas.txt", files[1]);
  return dir.path() + "/" + folder;
}

// `machine` is the value of -maquina, `table` the table the import publishes, and `name` the form
// used in the tool's messages. Tests compare message prefixes with `name`, so it must match the
// tool's spelling exactly.
struct Brand {
  std::string machine, table, name;
};
const Brand kIquine = {"iquine", "dosacor_iquine", "Iquine"};
const Brand kCoral = {"coral", "dosacor_coral", "Coral"};
const Brand kSuvinil = {"suvinil", "dosacor_suvinil", "Suvinil"};
const Brand kSw = {"sw", "dosacor_sw", "Sherwin-Williams"};

// The arguments of a run that imports `delivery` (a file, or for Coral a folder).
std::vector<std::string> Args(const Brand& brand, const std::string& delivery) {
  // Coral is the one brand here delivered as a folder, so it takes -pasta where the others take
  // -arquivo.
  return {"-maquina", brand.machine, brand.machine == "coral" ? "-pasta" : "-arquivo", delivery};
}

// Reads on a Galera node wait until the node has applied what the cluster committed before.
const char kSyncWait[] = "SET SESSION wsrep_sync_wait = 1; ";

// The table's contents as "rows/sum of row CRCs" over every column but the id, which differs
// between imports of one delivery: equal for equal rows in any order.
std::string Digest(const db::Params& server, const std::string& table,
                   const std::string& pre = "") {
  // Builds the expression list for the second query from the table's own columns, so one function
  // serves every brand. Each column is wrapped in COALESCE because CONCAT_WS skips NULLs: without
  // a marker, a NULL followed by "a" and an "a" followed by a NULL would give the same text and
  // the same CRC.
  std::vector<Row> columns =
      QueryRows(server,
                "SELECT GROUP_CONCAT('COALESCE(', COLUMN_NAME, ', ''\\\\N'')' ORDER BY "
                "ORDINAL_POSITION) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                "AND TABLE_NAME = '" +
                    table + "' AND COLUMN_NAME <> 'id'");
  // GROUP_CONCAT over no columns still returns one row, holding NULL, so a missing table shows in
  // the value and not in the row count.
  if (columns.empty() || !columns[0][0]) return "no table";
  // Adding the CRCs makes the result independent of row order. SUM over an empty table is NULL,
  // which the COALESCE turns into 0, so such a table reads "0/0". The count comes first so that
  // tests can check the number of rows by prefix alone.
  std::vector<Row> rows =
      QueryRows(server, pre + "SELECT CONCAT(COUNT(*), '/', COALESCE(SUM(CRC32(CONCAT_WS('|', " +
                            *columns[0][0] + "))), 0)) FROM " + table);
  return rows.empty() || !rows[0][0] ? "?" : *rows[0][0];
}

// CHECKSUM TABLE, which takes every column, the id included.
std::string Checksum(const db::Params& server, const std::string& table,
                     const std::string& pre = "") {
  std::vector<Row> rows = QueryRows(server, pre + "CHECKSUM TABLE " + table);
  // The server answers with one row of table name and checksum even when the table does not exist.
  // The checksum is then NULL, and that is what becomes "no table".
  return rows.empty() || !rows[0][1] ? "no table" : *rows[0][1];
}

// Sets a global variable on every server and gives each its old value back on destruction.
class GlobalSetting {
 public:
  // The value is pasted into the statement as it stands, so a text value must bring its own SQL
  // quotes, as 'REQUIRED_PRIMARY_KEY' does below, and a number must come bare. The old value is
  // read before the new one is set, separately for each server, because the servers need not
  // agree.
  GlobalSetting(std::vector<db::Params> servers, std::string variable, const std::string& value)
      : servers_(std::move(servers)), variable_(std::move(variable)) {
    for (const db::Params& server : servers_) {
      std::vector<Row> rows = QueryRows(server, "SELECT @@GLOBAL." + variable_);
      old_.push_back(rows.empty() ? std::nullopt : rows[0][0]);
      QueryRows(server, "SET GLOBAL " + variable_ + " = " + value);
    }
  }
  // Runs on early returns too, so a failed ASSERT does not leave the cluster with the test's
  // setting. A server whose old value could not be read is skipped.
  ~GlobalSetting() {
    for (size_t i = 0; i < old_.size(); ++i) {
      if (!old_[i]) continue;
      // Numeric variables refuse a quoted value and text variables need one, so a value of digits
      // alone goes back bare and anything else in quotes. The test for emptiness matters: an empty
      // text has no non-digit either, yet must go back as ''.
      const bool number =
          !old_[i]->empty() && old_[i]->find_first_not_of("0123456789") == std::string::npos;
      const std::string value = number ? *old_[i] : "'" + *old_[i] + "'";
      QueryRows(servers_[i], "SET GLOBAL " + variable_ + " = " + value);
    }
  }

 private:
  std::vector<db::Params> servers_;
  std::string variable_;
  // Runs parallel to `servers_`: entry i is what server i held before, or nullopt when it gave no
  // value.
  std::vector<std::optional<std::string>> old_;
};

class GaleraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto nodes = testing::TestGaleraNodes();
    // GTEST_SKIP returns from SetUp, so without a cluster the tests count as skipped, not failed,
    // and nothing below runs.
    if (!nodes) GTEST_SKIP() << "no Galera test cluster";
    ASSERT_GE(nodes->size(), 3u);
    scratch_ = std::make_unique<testing::ScratchDatabase>(nodes->front());
    for (db::Params& node : *nodes) {
      // Every node must have applied the new database before anything connects to it there.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      // The database is created through the first node alone and reaches the others by
      // replication. The loop polls before `node.database` is set, because a connection that names
      // a database the node does not know yet would be refused. It gives up after 30 seconds and
      // lets the later steps fail.
      while (QueryRows(node, "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                                 scratch_->name() + "'")
                 .empty() &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      node.database = scratch_->name();
      // The folder number comes from the size of `nodes_` before this node is added, so the first
      // node writes node1/.env. Pushing first would shift every folder by one.
      dir_.Write(Folder(nodes_.size()) + "/.env", testing::EnvFileFor(node));
      nodes_.push_back(node);
    }
  }

  // Node indexes start at 0 and folder names at 1: index 2 is "node3", the same numbering the
  // printed records use.
  static std::string Folder(size_t node) { return "node" + std::to_string(node + 1); }

  RunOutput Run(size_t node, const Brand& brand, const std::string& delivery) {
    return testing::RunDosacor(Args(brand, delivery), dir_.path() + "/" + Folder(node));
  }

  // The table's checksum, once every node holds the same one; what each holds otherwise.
  std::string ClusterChecksum(const std::string& table) {
    // Each node is asked with a sync wait, so a difference means that the nodes really diverge and
    // not that one is behind. Sums 7, 7 and 9 give "differ: 7 7 9". A table missing everywhere
    // counts as agreement and returns "no table", which the revert test uses.
    std::string first, all;
    for (const db::Params& node : nodes_) {
      std::string sum = Checksum(node, table, kSyncWait);
      if (first.empty()) first = sum;
      all += " " + sum;
    }
    return all == std::string(" ") + first + " " + first + " " + first ? first : "differ:" + all;
  }

  // Filled by SetUp with the scratch database already set, so a query on any entry lands in the
  // test's own database.
  std::vector<db::Params> nodes_;
  std::unique_ptr<testing::ScratchDatabase> scratch_;
  testing::TempDir dir_;
};

TEST_F(GaleraTest, ImportsThroughOneNodeAndImportsAgainThroughAnother) {
  const std::string iquine = dir_.Write("iquine.csv", IquineFile(2000, 1));
  // A Coral line becomes five rows, one for each tinter and shot, so 400 lines match the 2000 rows
  // of the Iquine file and both brands share one expectation.
  const std::string coral = WriteCoral(dir_, "coral", 400, 1);
  for (const auto& [brand, delivery, rows] :
       {std::tuple{kIquine, iquine, 2000}, std::tuple{kCoral, coral, 2000}}) {
    SCOPED_TRACE(brand.table);
    RunOutput first = Run(0, brand, delivery);
    ASSERT_EQ(0, first.status) << first.err;
    std::string sum = ClusterChecksum(brand.table);
    EXPECT_EQ(std::string::npos, sum.find("differ")) << sum;
    std::string digest = Digest(nodes_[0], brand.table);
    // `rfind` at position 0 asks whether the digest starts with the text. The slash belongs to the
    // prefix, so 2000 rows are not mistaken for 20000.
    EXPECT_EQ(0u, digest.rfind(std::to_string(rows) + "/", 0)) << digest;

    RunOutput again = Run(1, brand, delivery);
    ASSERT_EQ(0, again.status) << again.err;
    sum = ClusterChecksum(brand.table);
    EXPECT_EQ(std::string::npos, sum.find("differ")) << sum;
    for (const db::Params& node : nodes_) {
      // The digest is compared here, not the checksum, because the ids are not part of what a
      // repeated delivery promises to keep. Reading every node shows that the run through the
      // second one left the same contents everywhere.
      EXPECT_EQ(digest, Digest(node, brand.table, kSyncWait)) << "port " << node.port;
    }
  }
}

// Each node must end with one whole delivery: the winner's. What went wrong in each trial is
// printed as well, for the record.
TEST_F(GaleraTest, TwoImportsOfOneBrandThroughTwoNodesLeaveOneWholeDelivery) {
  constexpr int kTrials = 5;
  const std::string iquine[2] = {dir_.Write("iquine-a.csv", IquineFile(20000, 1)),
                                 dir_.Write("iquine-b.csv", IquineFile(20000, 2))};
  const std::string coral[2] = {WriteCoral(dir_, "coral-a", 4000, 1),
                                WriteCoral(dir_, "coral-b", 4000, 2)};
  int wrong = 0;
  // Each array decays to a pointer inside the pair, so `delivery[d]` reads the arrays above and
  // they must outlive the loop.
  for (const auto& [brand, delivery] : {std::pair{kCoral, coral}, std::pair{kIquine, iquine}}) {
    // What a clean import of each delivery leaves.
    std::string clean[2];
    for (int d = 0; d < 2; ++d) {
      RunOutput out = Run(0, brand, delivery[d]);
      ASSERT_EQ(0, out.status) << out.err;
      clean[d] = Digest(nodes_[0], brand.table);
    }
    // The trials recognise a winner by its digest alone, so two deliveries with equal digests
    // would make every later check meaningless.
    ASSERT_NE(clean[0], clean[1]);
    for (int trial = 1; trial <= kTrials; ++trial) {
      SCOPED_TRACE(brand.name + " trial " + std::to_string(trial));
      // Both runs start at once on threads of their own, through different nodes. The explicit
      // launch policy matters: a deferred call would run only at `get()`, one after the other, and
      // the two imports would never meet.
      auto a = std::async(std::launch::async, [&] { return Run(0, brand, delivery[0]); });
      auto b = std::async(std::launch::async, [&] { return Run(1, brand, delivery[1]); });
      // Both results are taken before any table is read, so the digests describe the state after
      // the contest. It also ends both threads before the variables they hold by reference go out
      // of scope.
      RunOutput out[2] = {a.get(), b.get()};
      std::string record;
      int winners = 0, locked_out = 0;
      for (int d = 0; d < 2; ++d) {
        record += " run " + std::to_string(d + 1) + ": exit " + std::to_string(out[d].status);
        if (out[d].status != 0) record += " \"" + Message(out[d].err) + "\"";
        winners += out[d].status == 0;
        // Only an orderly refusal counts as locked out: exit 1 and the message that another import
        // of this brand is running. A loser that panicked or failed on a database conflict leaves
        // the count at 0, and the trial is wrong even if the tables are right.
        locked_out +=
            out[d].status == 1 &&
            testing::LastLogMessage(out[d].err).rfind("outra importação da " + brand.name, 0) == 0;
      }
      // This index means something only when exactly one run succeeded. If both failed or both
      // succeeded it still names one, which is why `whole` also asks for `winners == 1`.
      const int winner = out[0].status == 0 ? 0 : 1;
      bool whole = true;
      for (size_t n = 0; n < nodes_.size(); ++n) {
        std::string digest = Digest(nodes_[n], brand.table, kSyncWait);
        std::string held = digest == clean[0]   ? "delivery 1"
                           : digest == clean[1] ? "delivery 2"
                                                : "neither (" + digest + ")";
        record += "; node " + std::to_string(n + 1) + " holds " + held;
        whole = whole && winners == 1 && digest == clean[winner];
      }
      // A good trial has statuses 0 and 1, the busy message from the loser, and the winner's
      // digest on every node. A mixture of the two deliveries matches neither clean digest and
      // shows up in the record as "neither".
      const bool ok = winners == 1 && locked_out == 1 && whole;
      wrong += !ok;
      std::cout << "[cluster] " << brand.name << " trial " << trial << (ok ? " ok:" : " WRONG:")
                << record << std::endl;
      EXPECT_TRUE(ok) << record;
    }
  }
  std::cout << "[cluster] wrong trials: " << wrong << " of " << 2 * kTrials << std::endl;
}

TEST_F(GaleraTest, ImportsEveryBrandWhenTheClusterDemandsPrimaryKeys) {
  // Stays in force until the test returns, so every table the four imports create, work tables
  // included, is made under this mode.
  GlobalSetting demand(nodes_, "wsrep_mode", "'REQUIRED_PRIMARY_KEY'");
  const std::string coral = WriteCoral(dir_, "coral", 100, 1);
  for (const auto& [brand, delivery, rows] :
       {std::tuple{kIquine, dir_.Write("iquine.csv", IquineFile(500, 1)), 500},
        std::tuple{kCoral, coral, 500},
        std::tuple{kSuvinil, dir_.Write("suvinil.csv", DelimitedFile(500, 1, false, false)), 500},
        std::tuple{kSw, dir_.Write("sw.csv", DelimitedFile(500, 1, true, true)), 500}}) {
    SCOPED_TRACE(brand.table);
    RunOutput out = Run(0, brand, delivery);
    std::cout << "[cluster] " << brand.name << " with primary keys required: exit " << out.status
              << (out.status == 0 ? "" : " \"" + Message(out.err) + "\"") << std::endl;
    // EXPECT and not ASSERT, so that one brand's failure does not hide how the remaining brands
    // fare.
    EXPECT_EQ(0, out.status) << out.err;
    std::string sum = ClusterChecksum(brand.table);
    EXPECT_EQ(std::string::npos, sum.find("differ")) << sum;
    // The import went through the first node and this reads the third, so the rows counted here
    // arrived by replication.
    EXPECT_EQ(0u, Digest(nodes_[2], brand.table, kSyncWait).rfind(std::to_string(rows) + "/", 0));
  }
}

TEST_F(GaleraTest, ImportsALargeFileUnderASmallWritesetLimit) {
  constexpr int kLines = 300000;
  // 33554432 bytes spread over 300000 rows leave about 111 bytes a row, while the text of a line
  // alone takes about a hundred. A load sent as one writeset, with its keys and row overhead, has
  // next to no room, so the test leans on the load being split.
  GlobalSetting limit(nodes_, "wsrep_max_ws_size", "33554432");
  RunOutput out = Run(0, kIquine, dir_.Write("iquine.csv", IquineFile(kLines, 1)));
  std::cout << "[cluster] " << kLines << " Iquine lines under a 32 MiB writeset limit: exit "
            << out.status << (out.status == 0 ? "" : " \"" + Message(out.err) + "\"") << std::endl;
  EXPECT_EQ(0, out.status) << out.err;
  std::string sum = ClusterChecksum(kIquine.table);
  EXPECT_EQ(std::string::npos, sum.find("differ")) << sum;
  EXPECT_EQ(0u, Digest(nodes_[2], kIquine.table, kSyncWait).rfind(std::to_string(kLines) + "/", 0));
}

// A run killed outright cannot give its claim back: the claim stops the next run until it has not
// been renewed for its expiry, then the next run takes it over.
TEST_F(GaleraTest, ClaimOfAKilledRunIsTakenOverAfterItsExpiry) {
  // The variable shortens the claim's expiry to 3 seconds. The waits below depend on this number:
  // the blocked run must start within it and the sleep must exceed it.
  const std::map<std::string, std::string> expiry = {{"DOSACOR_PRAZO_BLOQUEIO", "3"}};
  const std::string big = dir_.Write("grande.csv", IquineFile(200000, 1));
  const std::string small = dir_.Write("pequena.csv", IquineFile(100, 2));
  bool killed = false;
  RunOutput first = testing::RunDosacor(
      Args(kIquine, big), dir_.path() + "/" + Folder(0), expiry, false, [&](int pid) {
        // Waits until the server shows a LOAD DATA in this test's database, so the kill lands
        // while rows are being loaded and the claim is already held. The large file keeps that
        // moment long enough for a poll every 20 ms. The polling query does not find itself, since
        // its own text begins with SELECT.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up &&
               QueryRows(nodes_[0],
                         "SELECT 1 FROM information_schema.PROCESSLIST WHERE DB = "
                         "DATABASE() AND INFO LIKE 'LOAD DATA%'")
                   .empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // SIGKILL cannot be caught, so the run gets no chance to clean up after itself. The flag
        // lets the test tell a kill that was delivered from a run that ended before it.
        killed = ::kill(pid, SIGKILL) == 0;
      });
  ASSERT_TRUE(killed);
  // A process ended by a signal is reported the way a shell does it, 128 plus the signal number:
  // 137 for SIGKILL.
  EXPECT_EQ(128 + SIGKILL, first.status);

  // Goes through another node, so the refusal shows that the claim had reached the whole cluster.
  // It must follow the kill without delay, before the 3 seconds have passed.
  RunOutput blocked =
      testing::RunDosacor(Args(kIquine, small), dir_.path() + "/" + Folder(1), expiry);
  EXPECT_EQ(1, blocked.status) << blocked.err;
  EXPECT_EQ(0u, Message(blocked.err).rfind("outra importação da Iquine", 0)) << blocked.err;

  std::this_thread::sleep_for(std::chrono::seconds(4));
  RunOutput taken =
      testing::RunDosacor(Args(kIquine, small), dir_.path() + "/" + Folder(1), expiry);
  EXPECT_EQ(0, taken.status) << taken.err;
  // Exactly 100 rows means the table holds the small delivery alone: nothing of the 200000 lines
  // loaded before the kill was published.
  EXPECT_EQ(0u, Digest(nodes_[2], kIquine.table, kSyncWait).rfind("100/", 0));
}

// No heartbeat dates a claim ahead of the clocks: such a row holds nothing, and the next run
// takes it over as it does a lapsed one.
TEST_F(GaleraTest, ClaimRenewedInTheFutureIsTakenOver) {
  // This run is here for the claim table as much as for the formulas: the INSERT below needs
  // dosacor_bloqueio to exist.
  ASSERT_EQ(0, Run(0, kIquine, dir_.Write("antes.csv", IquineFile(50, 1))).status);
  // Once the node has applied the end of the first run's claim.
  QueryRows(nodes_[1],
            "SET SESSION wsrep_sync_wait = 15; INSERT INTO dosacor_bloqueio VALUES "
            "('dosacor_iquine', 'intruso', NOW(6) + INTERVAL 1 DAY)");
  // Checks the starting point from a different node than the one written to. The intruder must be
  // the only owner, so the first run's claim is gone and the planted row has been replicated.
  ASSERT_EQ((std::vector<Row>{{"intruso"}}),
            QueryRows(nodes_[0], std::string(kSyncWait) + "SELECT dono FROM dosacor_bloqueio"));

  RunOutput out = Run(0, kIquine, dir_.Write("pequena.csv", IquineFile(100, 2)));
  EXPECT_EQ(0, out.status) << out.err;
  EXPECT_EQ(0u, Digest(nodes_[2], kIquine.table, kSyncWait).rfind("100/", 0));
  // The planted owner must not come back when the run ends: the table is empty, so the run took
  // the row over and then removed it as its own.
  EXPECT_EQ(std::vector<Row>{},
            QueryRows(nodes_[2], std::string(kSyncWait) + "SELECT dono FROM dosacor_bloqueio"));
}

// The claim deleted through another node while the run loads: the run gives up at the swap, with
// the busy message, and the previous formulas stay on every node.
TEST_F(GaleraTest, ClaimDeletedUnderARunningImportStopsItBeforeTheSwap) {
  const std::map<std::string, std::string> expiry = {{"DOSACOR_PRAZO_BLOQUEIO", "4"}};
  ASSERT_EQ(0, Run(0, kIquine, dir_.Write("antes.csv", IquineFile(100, 1))).status);
  // Taken before the second run starts, as the contents that must survive it. The deliveries are
  // of different variants, so even a partly published second one would change this digest.
  const std::string before = Digest(nodes_[0], kIquine.table);
  bool deleted = false;
  RunOutput out = testing::RunDosacor(
      Args(kIquine, dir_.Write("grande.csv", IquineFile(200000, 2))), dir_.path() + "/" + Folder(0),
      expiry, false, [&](int) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up &&
               QueryRows(nodes_[0],
                         "SELECT 1 FROM information_schema.PROCESSLIST WHERE DB = "
                         "DATABASE() AND INFO LIKE 'LOAD DATA%'")
                   .empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Deleted through the second node while the import loads through the first, so the running
        // process can learn of it only from the replicated table.
        QueryRows(nodes_[1], "DELETE FROM dosacor_bloqueio WHERE tabela = 'dosacor_iquine'");
        deleted = true;
      });
  ASSERT_TRUE(deleted);
  std::cout << "[cluster] run whose claim was deleted: exit " << out.status << " \""
            << Message(out.err) << "\"" << std::endl;
  // Exit 1 with the busy message is the same answer a run gets when it finds the brand claimed at
  // the start, so callers have one case to handle for both.
  EXPECT_EQ(1, out.status) << out.err;
  EXPECT_EQ(0u, Message(out.err).rfind("outra importação da Iquine está em andamento", 0))
      << out.err;
  for (const db::Params& node : nodes_) {
    EXPECT_EQ(before, Digest(node, kIquine.table, kSyncWait)) << "port " << node.port;
  }
}

// Coral's rows are formed inside the server: under a small limit they are formed in pieces too.
// A store's reader keeps the brand table in an open transaction, on the importing node or another,
// while a third node's connection polls it every 100 ms: the import neither waits past its budget
// nor stalls the poller. A reader that the cluster's ordered RENAME aborts is no failure.
TEST_F(GaleraTest, SwapNeitherStallsReadersNorWaitsPastItsBudget) {
  ASSERT_EQ(0, Run(0, kIquine, dir_.Write("first.csv", IquineFile(300, 1))).status);
  for (size_t reader_node : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE("reader on node " + std::to_string(reader_node + 1));
    std::unique_ptr<db::Handle> reader = db::Handle::Open("mysql", nodes_[reader_node]).value();
    std::unique_ptr<db::Handle> poller = db::Handle::Open("mysql", nodes_[2]).value();
    // START TRANSACTION by itself locks nothing. It is the SELECT after it that takes the metadata
    // lock on the brand table, and the lock then lasts until COMMIT, which is what a RENAME of the
    // table has to wait for.
    ASSERT_TRUE(reader->Exec(Deadline::None(), "START TRANSACTION").ok());
    ASSERT_TRUE(reader->QueryValue(Deadline::None(), "SELECT COUNT(*) FROM dosacor_iquine").ok());
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::duration longest{};
    // Polls over a connection of its own to the third node and ignores the answers, since only
    // their delay counts. `longest` needs no lock: this thread alone writes it and the test reads
    // it after the join.
    std::thread polling([&] {
      while (!stop.load()) {
        const auto start = std::chrono::steady_clock::now();
        (void)poller->QueryValue(Deadline::None(), "SELECT COUNT(*) FROM dosacor_iquine");
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::thread holding([&] {
      // The reader lets go after 8 seconds, well inside the 20 given with -espera-troca below, so
      // an import that waits patiently can still succeed. The result of the COMMIT is dropped
      // because the cluster may have aborted the transaction by then.
      std::this_thread::sleep_for(std::chrono::seconds(8));
      (void)reader->Exec(Deadline::None(), "COMMIT");
    });
    const auto start = std::chrono::steady_clock::now();
    RunOutput run =
        testing::RunDosacor({"-maquina", "iquine", "-arquivo",
                             dir_.Write("next.csv", IquineFile(500, 2)), "-espera-troca", "20"},
                            dir_.path() + "/" + Folder(0));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The reader's thread ends first, so polling covers the whole time the lock is held. Both
    // joins come before the expectations and before the handles are destroyed, as the threads use
    // them by reference.
    holding.join();
    stop.store(true);
    polling.join();
    const double longest_seconds = std::chrono::duration<double>(longest).count();
    std::cout << "[cluster] swap with a reader on node " << reader_node + 1 << ": exit "
              << run.status << " after " << took << " s; longest poll " << longest_seconds << " s"
              << std::endl;
    EXPECT_EQ(0, run.status) << run.err;
    // The first 20 seconds are the swap budget and the other 10 leave room for the rest of the
    // run.
    EXPECT_LT(took, 20.0 + 10.0);
    // Queries that arrive behind a RENAME waiting for its lock queue up after it. A swap that kept
    // waiting through the reader's 8 seconds would push one poll far past 3 seconds, so this bound
    // demands that waiting is done in short attempts.
    EXPECT_LT(longest_seconds, 3.0);
    EXPECT_EQ(0u, Digest(nodes_[2], kIquine.table, kSyncWait).rfind("500/", 0));
  }
}

TEST_F(GaleraTest, RevertGoesBackAndForthOnEveryNode) {
  ASSERT_EQ(0, Run(0, kIquine, dir_.Write("first.csv", IquineFile(300, 1))).status);
  // The checksum includes the ids, so finding this value again after the revert shows that the
  // same rows came back and not a fresh import of the same delivery.
  const std::string first = ClusterChecksum(kIquine.table);
  ASSERT_EQ(0, Run(1, kIquine, dir_.Write("second.csv", IquineFile(400, 2))).status);
  const std::string second = ClusterChecksum(kIquine.table);
  ASSERT_NE(first, second);
  RunOutput run =
      testing::RunDosacor({"-maquina", "iquine", "-reverter"}, dir_.path() + "/" + Folder(2));
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(first, ClusterChecksum(kIquine.table));
  // A revert exchanges the two tables: what was current becomes the previous one. That is why the
  // second -reverter below leads forward to the second delivery again.
  EXPECT_EQ(second, ClusterChecksum(kIquine.table + "_anterior"));
  run = testing::RunDosacor({"-maquina", "iquine", "-reverter"}, dir_.path() + "/" + Folder(0));
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(second, ClusterChecksum(kIquine.table));
}

// A revert is published like an import on every node: nothing to revert to after the first import,
// previewed, compared, held to the removal limit; and an empty delivery never replaces the table.
TEST_F(GaleraTest, RevertIsComparedAndAnEmptyDeliveryIsRefusedOnEveryNode) {
  const std::string folder[3] = {dir_.path() + "/" + Folder(0), dir_.path() + "/" + Folder(1),
                                 dir_.path() + "/" + Folder(2)};
  // The report's path is relative, so each node's folder gets an r.json of its own and a later
  // revert through the same node overwrites it.
  auto revert = [&](size_t node, std::vector<std::string> extra) {
    std::vector<std::string> args = {"-maquina", "iquine", "-reverter", "-relatorio", "r.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::RunDosacor(args, folder[node]);
  };
  // Covers the current and the previous table on all nodes, ids included, so a refused or
  // previewed revert that touched either one would show.
  auto state = [&] {
    return ClusterChecksum(kIquine.table) + " " + ClusterChecksum(kIquine.table + "_anterior");
  };
  ASSERT_EQ(0, Run(0, kIquine, dir_.Write("first.csv", IquineFile(300, 1))).status);
  const std::string first = ClusterChecksum(kIquine.table);
  EXPECT_EQ("no table", ClusterChecksum(kIquine.table + "_anterior"));
  RunOutput out = revert(1, {});
  EXPECT_EQ(1, out.status) << out.err;
  EXPECT_EQ(0u, Message(out.err).rfind("não há fórmulas anteriores da Iquine para restaurar", 0))
      << out.err;

  ASSERT_EQ(0, Run(1, kIquine, dir_.Write("second.csv", IquineFile(400, 2))).status);
  const std::string second = ClusterChecksum(kIquine.table);
  const std::string before = state();
  // The table holds 400 formulas of variant 2 and its predecessor 300 of variant 1. Going back
  // loses IQ-300 to IQ-399, which makes 100 removed, and the other 300 differ in their amounts, so
  // all of them count as altered and none as new or equal.
  out = revert(2, {"-validar"});
  EXPECT_EQ(0, out.status) << out.err;
  EXPECT_EQ("Validação da reversão da máquina iquine concluída; nada foi trocado",
            testing::LastLogMessage(out.err));
  EXPECT_NE(std::string::npos,
            out.err.find("mudanças em dosacor_iquine: 0 fórmulas novas, 100 removidas, 300 "
                         "alteradas, 0 iguais; 0 cores novas, 100 removidas"))
      << out.err;
  EXPECT_EQ(before, state());

  // Removing 100 of 400 formulas is 25 %, above the 10 % allowed here, so the run stops before the
  // swap. The plain revert further down removes the same 25 % and passes, so the default limit is
  // not below that.
  out = revert(2, {"-limite-remocao", "10"});
  std::cout << "[cluster] revert over the removal limit: exit " << out.status << " \""
            << Message(out.err) << "\"" << std::endl;
  EXPECT_EQ(1, out.status) << out.err;
  EXPECT_EQ(0u, Message(out.err).rfind("a reversão removeria 25,0 % das fórmulas", 0));
  EXPECT_EQ(before, state());

  out = revert(0, {});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ(first, ClusterChecksum(kIquine.table));
  EXPECT_EQ(second, ClusterChecksum(kIquine.table + "_anterior"));
  nlohmann::json report = nlohmann::json::parse(std::ifstream(folder[0] + "/r.json"));
  EXPECT_EQ(100, report["mudancas"]["formulas_removidas"]);

  const std::string reverted = state();
  // Two kinds of empty delivery: a header without formula lines, and a file without a single byte.
  // Both must end in the same refusal.
  for (const std::string& empty : {std::string(kIquineHeader), std::string()}) {
    out = Run(1, kIquine, dir_.Write("empty.csv", empty));
    std::cout << "[cluster] empty delivery over a full table: exit " << out.status << " \""
              << Message(out.err) << "\"" << std::endl;
    EXPECT_EQ(1, out.status) << out.err;
    // The message counts 300 lines because the revert just above put the first delivery back in
    // place.
    EXPECT_EQ(
        "a nova carga não tem nenhuma fórmula e dosacor_iquine tem 300 linhas; nada foi trocado e "
        "as fórmulas anteriores foram mantidas (-permitir-vazia publica assim mesmo)",
        Message(out.err));
    EXPECT_EQ(reverted, state());
    for (const db::Params& node : nodes_) {
      // A refused import must also clear away the tables it worked in, on every node and not only
      // on the one it ran through.
      EXPECT_EQ("0", QueryRows(node, std::string(kSyncWait) +
                                         "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                         "TABLE_SCHEMA = DATABASE() AND " +
                                         testing::kWorkTableCondition)
                         .at(0)
                         .at(0)
                         .value_or("?"));
    }
  }
}

TEST_F(GaleraTest, FormsCoralRowsUnderASmallWritesetLimit) {
  constexpr int kLines = 20000;
  const std::string coral = WriteCoral(dir_, "coral", kLines, 1);
  // The 20000 lines form 100000 rows, and 2097152 bytes shared among them are about 21 a row, far
  // less than one holds. Forming them in a single statement cannot fit, so success means the work
  // was split.
  GlobalSetting limit(nodes_, "wsrep_max_ws_size", "2097152");
  RunOutput out = Run(0, kCoral, coral);
  std::cout << "[cluster] " << kLines << " Coral lines under a 2 MiB writeset limit: exit "
            << out.status << (out.status == 0 ? "" : " \"" + Message(out.err) + "\"") << std::endl;
  EXPECT_EQ(0, out.status) << out.err;
  std::string sum = ClusterChecksum(kCoral.table);
  EXPECT_EQ(std::string::npos, sum.find("differ")) << sum;
  EXPECT_EQ(0u,
            Digest(nodes_[2], kCoral.table, kSyncWait).rfind(std::to_string(5 * kLines) + "/", 0));
}

// Each import stages in a table of its own, which takes stg_coral's place in the swap's one RENAME
// on every node: rows that another connection put in stg_coral meanwhile never reach the
// catalogue, and a failed run leaves stg_coral as it was everywhere.
TEST_F(GaleraTest, CoralStagingTakesStgCoralsPlaceOnEveryNode) {
  const std::string coral[2] = {WriteCoral(dir_, "coral-a", 400, 1),
                                WriteCoral(dir_, "coral-b", 300, 2)};
  // Creates stg_coral, without which the writer below would have nothing to insert into.
  ASSERT_EQ(0, Run(0, kCoral, coral[0]).status);
  // Rows written into stg_coral through a third node all along the import.
  std::atomic<bool> done{false};
  int inserted = 0;
  // Uses a connection of its own and a deadline of 5 seconds per insert, so a statement stuck
  // behind the swap cannot keep the join waiting for long. Inserts may fail around the swap, so
  // only the successful ones are counted.
  std::thread writer([&] {
    std::unique_ptr<db::Handle> other = db::Handle::Open("mysql", nodes_[2]).value();
    while (!done.load()) {
      inserted += other
                      ->Exec(Deadline::After(std::chrono::seconds(5)),
                             "INSERT INTO stg_coral (recordid, colorid, base, can, product, "
                             "tinter1, shot1) VALUES (1, 'CR-INJ', 'A', 3600, 'PROD', 'AA', 9)")
                      .ok();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  RunOutput out = Run(1, kCoral, coral[1]);
  // The flag must be set before the join or the writer never stops. The assertion on the run waits
  // until after it, because returning with the thread still joinable would end the whole test
  // program.
  done.store(true);
  writer.join();
  std::cout << "[cluster] Coral import with rows written into stg_coral meanwhile: exit "
            << out.status << ", " << inserted << " rows written" << std::endl;
  ASSERT_EQ(0, out.status) << out.err;
  // With no row written during the import the checks below would pass without proving anything.
  EXPECT_GT(inserted, 0);
  // Rows written after the swap land in the new stg_coral; the test's own are taken out.
  QueryRows(nodes_[2], "DELETE FROM stg_coral WHERE colorid = 'CR-INJ'");
  // Taken after the test's own rows are gone, so it describes just what the second import staged.
  // It is used again at the end as the state a failed run must leave.
  const std::string staged = ClusterChecksum("stg_coral");
  EXPECT_EQ(std::string::npos, staged.find("differ")) << staged;
  for (const db::Params& node : nodes_) {
    SCOPED_TRACE("port " + node.port);
    // The second delivery has 300 lines, staged one row each, and five rows come from each of them
    // in the catalogue: 1500. Left-overs of the first delivery or injected rows would raise either
    // count.
    EXPECT_EQ(0u, Digest(node, "stg_coral", kSyncWait).rfind("300/", 0));
    EXPECT_EQ(0u, Digest(node, kCoral.table, kSyncWait).rfind("1500/", 0));
    EXPECT_EQ("0", QueryRows(node, std::string(kSyncWait) +
                                       "SELECT COUNT(*) FROM dosacor_coral WHERE cor_codigo = "
                                       "'CR-INJ'")
                       .at(0)
                       .at(0)
                       .value_or("?"));
    EXPECT_EQ("0", QueryRows(node, std::string(kSyncWait) +
                                       "SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                       "TABLE_SCHEMA = DATABASE() AND " +
                                       testing::kWorkTableCondition)
                       .at(0)
                       .at(0)
                       .value_or("?"));
  }
  const std::string catalogue = ClusterChecksum(kCoral.table);
  // The line stops after 7 of the 28 fields. Together with -estrito that makes the run fail after
  // it has begun reading, which is the failure the last checks need.
  dir_.Write("coral-c/a.txt", std::string(kCoralHeader) + "1;CR;N;A;3600;PROD;AA\n");
  std::vector<std::string> args = Args(kCoral, dir_.path() + "/coral-c");
  args.push_back("-estrito");
  out = testing::RunDosacor(args, dir_.path() + "/" + Folder(2));
  EXPECT_EQ(1, out.status) << out.err;
  EXPECT_EQ(staged, ClusterChecksum("stg_coral"));
  EXPECT_EQ(catalogue, ClusterChecksum(kCoral.table));
}

// A validation through one node changes nothing on any node, and stops where the import would.
TEST_F(GaleraTest, ValidatesThroughAnotherNodeChangingNothing) {
  // Both files are of variant 1, so the smaller is an exact subset of the larger: no formula is
  // new and a quarter of them is missing. The Coral pair, 400 and 300 lines, keeps the same
  // proportion so that one expected text fits both brands.
  const std::string iquine[2] = {dir_.Write("iquine-a.csv", IquineFile(2000, 1)),
                                 dir_.Write("iquine-b.csv", IquineFile(1500, 1))};
  const std::string coral[2] = {WriteCoral(dir_, "coral-a", 400, 1),
                                WriteCoral(dir_, "coral-b", 300, 1)};
  for (const auto& [brand, delivery] : {std::pair{kIquine, iquine}, std::pair{kCoral, coral}}) {
    SCOPED_TRACE(brand.table);
    ASSERT_EQ(0, Run(0, brand, delivery[0]).status);
    ASSERT_EQ(0, Run(0, brand, delivery[0]).status);
    // On every node: the brand's tables with their checksums, and the tables a run works in.
    auto state = [&] {
      std::string all;
      for (const db::Params& node : nodes_) {
        for (const std::string& table : {brand.table, brand.table + "_anterior", "stg_coral"s}) {
          all += table + "=" + Checksum(node, table, kSyncWait) + " ";
        }
        std::vector<Row> working = QueryRows(
            node, std::string(kSyncWait) +
                      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                      "DATABASE() AND (" +
                      testing::kWorkTableCondition + " OR TABLE_NAME = 'stg_coral_validacao')");
        all += "working=" + working.at(0).at(0).value_or("?") + " | ";
      }
      return all;
    };
    const std::string before = state();
    std::vector<std::string> args = Args(brand, delivery[1]);
    args.insert(args.end(), {"-validar", "-relatorio", "r.json"});
    const std::string folder = dir_.path() + "/" + Folder(1);
    RunOutput out = testing::RunDosacor(args, folder);
    EXPECT_EQ(0, out.status) << out.err;
    EXPECT_EQ("Validação da máquina " + brand.machine + " concluída; nada foi trocado",
              testing::LastLogMessage(out.err));
    EXPECT_NE(std::string::npos,
              out.err.find("mudanças em " + brand.table + ": 0 fórmulas novas, "))
        << out.err;
    EXPECT_EQ(before, state());

    // Added to the same arguments, so this is still a validation. Going from 2000 to 1500 formulas
    // removes 25 %, and the run must report the limit just as a real import would.
    args.insert(args.end(), {"-limite-remocao", "10"});
    out = testing::RunDosacor(args, folder);
    std::cout << "[cluster] " << brand.name << " validation over the removal limit: exit "
              << out.status << " \"" << Message(out.err) << "\"" << std::endl;
    EXPECT_EQ(1, out.status) << out.err;
    EXPECT_EQ(0u, Message(out.err).rfind("a nova carga removeria 25,0 % das fórmulas", 0));
    EXPECT_EQ(before, state());
  }
}

// Creates the scratch database on the primary only and lets replication carry it over. Each server
// has a folder with its .env, so a run is sent to one of them by its working folder, and reads of
// the replica need AwaitReplica first.
class ReplicaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = testing::TestReplicaPair();
    if (!pair) GTEST_SKIP() << "no primary and replica test servers";
    scratch_ = std::make_unique<testing::ScratchDatabase>(pair->primary);
    primary_ = pair->primary;
    replica_ = pair->replica;
    primary_.database = replica_.database = scratch_->name();
    dir_.Write("primary/.env", testing::EnvFileFor(primary_));
    dir_.Write("replica/.env", testing::EnvFileFor(replica_));
  }

  // Waits, 60 seconds at most, until the replica has applied all that the primary has logged.
  void AwaitReplica() {
    // The position is read from the primary at the time of the call, so it covers what was written
    // before and nothing later. MASTER_GTID_WAIT returns 0 once the replica has reached it and -1
    // when the time is up. A failed ASSERT leaves only this helper, and the calling test goes on.
    std::vector<Row> position = QueryRows(primary_, "SELECT @@gtid_binlog_pos");
    ASSERT_FALSE(position.empty());
    std::vector<Row> waited =
        QueryRows(replica_, "SELECT MASTER_GTID_WAIT('" + position[0][0].value_or("") + "', 60)");
    ASSERT_FALSE(waited.empty());
    ASSERT_EQ("0", waited[0][0].value_or("NULL")) << "the replica did not catch up";
  }

  db::Params primary_, replica_;
  std::unique_ptr<testing::ScratchDatabase> scratch_;
  testing::TempDir dir_;
};

TEST_F(ReplicaTest, ReplicaConvergesAndRefusesARunOfItsOwn) {
  const std::vector<std::pair<Brand, std::string>> deliveries = {
      {kIquine, dir_.Write("iquine.csv", IquineFile(3000, 1))},
      {kCoral, WriteCoral(dir_, "coral", 600, 1)},
      {kSuvinil, dir_.Write("suvinil.csv", DelimitedFile(3000, 1, false, false))},
      {kSw, dir_.Write("sw.csv", DelimitedFile(3000, 1, true, true))}};
  for (const auto& [brand, delivery] : deliveries) {
    RunOutput out = testing::RunDosacor(Args(brand, delivery), dir_.path() + "/primary");
    EXPECT_EQ(0, out.status) << brand.name << ": " << out.err;
  }
  AwaitReplica();
  for (const auto& [brand, delivery] : deliveries) {
    SCOPED_TRACE(brand.table);
    // Between two imports the ids may differ, but a replica must hold the very same rows, so the
    // checksum is compared along with the digest.
    EXPECT_EQ(Checksum(primary_, brand.table), Checksum(replica_, brand.table));
    EXPECT_EQ(Digest(primary_, brand.table), Digest(replica_, brand.table));
  }

  const std::string before = Checksum(replica_, kIquine.table);
  RunOutput out = testing::RunDosacor(Args(kIquine, dir_.Write("other.csv", IquineFile(100, 2))),
                                      dir_.path() + "/replica");
  std::cout << "[cluster] run on the read-only replica: exit " << out.status << " \""
            << Message(out.err) << "\"" << std::endl;
  // The tool ends with 2 here and not with the 1 of its own refusals: the server itself turned the
  // write down. Error 1290 is its answer to a statement that an option, here read-only mode,
  // forbids.
  EXPECT_EQ(2, out.status);
  EXPECT_NE(std::string::npos, out.err.find("Error 1290 (HY000)")) << out.err;
  EXPECT_EQ(before, Checksum(replica_, kIquine.table));

  // Replication goes on after the refused run. The other delivery replaces most formulas: past the
  // default removal limit.
  std::vector<std::string> replacing = Args(kIquine, dir_.path() + "/other.csv");
  // The delivery has 100 formulas and the table 3000, so 2900 of them go, nearly 97 %. A limit of
  // 100 lets any share through.
  replacing.insert(replacing.end(), {"-limite-remocao", "100"});
  out = testing::RunDosacor(replacing, dir_.path() + "/primary");
  EXPECT_EQ(0, out.status) << out.err;
  AwaitReplica();
  EXPECT_EQ(Digest(primary_, kIquine.table), Digest(replica_, kIquine.table));
  EXPECT_EQ(0u, Digest(replica_, kIquine.table).rfind("100/", 0));
}

// The history is one table for the whole cluster: a run through one node sees what runs through
// another wrote, skips the delivery they published, and marks a run killed there abandoned.
TEST_F(GaleraTest, HistoryIsSharedByTheNodes) {
  const std::map<std::string, std::string> expiry = {{"DOSACOR_PRAZO_BLOQUEIO", "3"}};
  const std::string small = dir_.Write("pequena.csv", IquineFile(100, 1));
  // Lists the outcomes in the order the runs began, each followed by a space, so the whole history
  // compares as one text.
  auto outcomes = [&](size_t node) {
    std::string all;
    for (const Row& row :
         QueryRows(nodes_[node], std::string(kSyncWait) + "SELECT resultado FROM dosacor_historico "
                                                          "ORDER BY inicio, id")) {
      all += *row.at(0) + " ";
    }
    return all;
  };
  RunOutput out = Run(0, kIquine, small);
  ASSERT_EQ(0, out.status) << out.err;
  // The same file through the other node: the run succeeds but finds in the shared history that
  // this delivery is already published, and records itself as without changes.
  out = Run(1, kIquine, small);
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_NE(std::string::npos, out.err.find("a entrega da Iquine é a mesma publicada em"))
      << out.err;

  bool killed = false;
  out = testing::RunDosacor(
      Args(kIquine, dir_.Write("grande.csv", IquineFile(200000, 2))), dir_.path() + "/" + Folder(0),
      expiry, false, [&](int pid) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < give_up &&
               QueryRows(nodes_[0],
                         "SELECT 1 FROM information_schema.PROCESSLIST WHERE DB = "
                         "DATABASE() AND INFO LIKE 'LOAD DATA%'")
                   .empty()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        killed = ::kill(pid, SIGKILL) == 0;
      });
  ASSERT_TRUE(killed);
  // One second more than the expiry, so the killed run's claim has lapsed and the next run may
  // take the brand over and close the history entry left open.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  out = testing::RunDosacor(Args(kIquine, dir_.Write("outra.csv", IquineFile(50, 3))),
                            dir_.path() + "/" + Folder(1), expiry);
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_NE(std::string::npos, out.err.find("ficou marcada como abandonada")) << out.err;
  for (size_t node = 0; node < nodes_.size(); ++node) {
    // The four runs in order: the first import, its repetition, the killed one and the last. The
    // third entry was changed by the fourth run, from another node than the one that wrote it, and
    // all nodes must show the change.
    EXPECT_EQ("concluida sem_mudancas abandonada concluida ", outcomes(node)) << "node " << node;
  }
  EXPECT_EQ(std::string::npos, ClusterChecksum("dosacor_historico").find("differ"));
}

}  // namespace
}  // namespace dosacor::cluster
