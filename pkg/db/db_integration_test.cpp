#include <errmsg.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "pkg/db/db.h"
#include "pkg/unicode/unicode.h"
#include "testing/database.h"
#include "testing/subprocess.h"

namespace dosacor::db {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override { DOSACOR_REQUIRE_SERVER(); }

  std::unique_ptr<Handle> OpenScratch(bool local_infile = true) {
    Params p = scratch_->params();
    p.local_infile = local_infile;
    p.multi_statements = true;
    Result<std::unique_ptr<Handle>> handle = Handle::Open("mysql", p);
    EXPECT_TRUE(handle.ok()) << handle.status().message();
    return std::move(handle.value());
  }

  std::string LoadInto(const std::string& table, const std::string& path) {
    return "LOAD DATA LOCAL INFILE " + unicode::Quote(path) + " INTO TABLE " + table +
           " FIELDS TERMINATED BY ';' LINES TERMINATED BY '\\n' (a, b)";
  }

  std::unique_ptr<testing::ScratchDatabase> scratch_ =
      testing::TestServer() ? std::make_unique<testing::ScratchDatabase>() : nullptr;
  testing::TempDir dir_;
};

TEST_F(HandleTest, OpenRejectsUnknownDriverAndBadPort) {
  EXPECT_EQ("sql: unknown driver \"postgres\" (forgotten import?)",
            Handle::Open("postgres", {}).status().message());
  EXPECT_EQ("sql: unknown driver \"\" (forgotten import?)",
            Handle::Open("", {}).status().message());
  EXPECT_EQ("sql: unknown driver \"MySQL\" (forgotten import?)",
            Handle::Open("MySQL", {}).status().message());
  for (const char* port : {"0", "65536", "33o6", "-1", " 3306"}) {
    Params p;
    p.port = port;
    EXPECT_EQ("invalid port " + unicode::Quote(port) + ": expected a number from 1 to 65535",
              Handle::Open("mysql", p).status().message());
  }
}

TEST_F(HandleTest, PingReportsRefusedLoginAndUnknownDatabase) {
  Params wrong = scratch_->params();
  wrong.password += "x";
  Status refused = Handle::Open("mysql", wrong).value()->Ping();
  EXPECT_EQ(0u, refused.message().rfind("Error 1045 (28000): Access denied for user 'dosacor'@", 0))
      << refused.message();

  Params missing = scratch_->params();
  missing.database = "dosacor_no_such_db";
  EXPECT_EQ("Error 1049 (42000): Unknown database 'dosacor_no_such_db'",
            Handle::Open("mysql", missing).value()->Ping().message());
}

TEST_F(HandleTest, TalksUtf8mb4OverTcpEvenForLocalhost) {
  Params p = scratch_->params();
  p.host = "localhost";
  auto handle = Handle::Open("mysql", p).value();
  Deadline none = Deadline::None();
  EXPECT_EQ("utf8mb4_general_ci",
            handle->QueryValue(none, "SELECT @@collation_connection").value().value_or(""));
  EXPECT_EQ("C383", handle->QueryValue(none, "SELECT HEX('Ã')").value().value_or(""));
  // A socket connection shows as "localhost", a TCP one as "<address>:<port>".
  EXPECT_EQ("1", handle
                     ->QueryValue(none,
                                  "SELECT HOST LIKE '%:%' FROM information_schema.PROCESSLIST "
                                  "WHERE ID = CONNECTION_ID()")
                     .value()
                     .value_or(""));
}

TEST_F(HandleTest, DeadlineCutsOffARunningStatementAndTheNextOneReconnects) {
  auto handle = OpenScratch();
  ASSERT_TRUE(handle->Ping().ok());
  uint64_t serial = handle->connection_serial();
  const std::string id = std::to_string(handle->server_id());
  auto start = steady_clock::now();
  Status cut = handle->Exec(Deadline::After(milliseconds(200)), "SELECT SLEEP(10)");
  EXPECT_EQ("context deadline exceeded", cut.message());
  EXPECT_TRUE(cut.IsDeadline());
  EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  // The server was told too: the statement's connection is gone, not sleeping on.
  EXPECT_EQ("0", scratch_->Value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                                 id + " AND COMMAND <> 'Killed'"));
  EXPECT_TRUE(handle->Exec(Deadline::None(), "SELECT 1").ok());
  EXPECT_EQ(serial + 1, handle->connection_serial());
}

TEST_F(HandleTest, EachStatementIsHeldToItsOwnDeadlineOnly) {
  auto handle = OpenScratch();
  // A deadline that passes after its statement has ended cuts nothing that runs later.
  ASSERT_TRUE(handle->Exec(Deadline::After(milliseconds(300)), "SELECT 1").ok());
  EXPECT_TRUE(handle->Exec(Deadline::None(), "SELECT SLEEP(0.6)").ok());
  ASSERT_TRUE(handle->Exec(Deadline::After(milliseconds(300)), "SELECT 1").ok());
  EXPECT_TRUE(handle->Exec(Deadline::After(std::chrono::seconds(30)), "SELECT SLEEP(0.6)").ok());

  const uint64_t serial = handle->connection_serial();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(handle->Exec(Deadline::After(std::chrono::seconds(30)), "DO 1").ok()) << i;
  }
  EXPECT_EQ(serial, handle->connection_serial());
  EXPECT_EQ(kDeadlineExceeded,
            handle->Exec(Deadline::After(milliseconds(200)), "SELECT SLEEP(10)").message());
  EXPECT_TRUE(handle->Exec(Deadline::After(std::chrono::seconds(30)), "SELECT 1").ok());
  EXPECT_EQ(serial + 1, handle->connection_serial());
}

TEST_F(HandleTest, InterruptKeepsTheRunningStatementAndRefusesTheNext) {
  auto handle = OpenScratch();
  ASSERT_TRUE(handle->Ping().ok());
  std::unique_ptr<Handle> other = handle->Sibling(std::chrono::seconds(5));
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(200));
    uint64_t id = handle->Interrupt();
    EXPECT_FALSE(handle->WaitIdle(milliseconds(10)));
    EXPECT_TRUE(other->Exec(Deadline::None(), "KILL QUERY " + std::to_string(id)).ok());
    EXPECT_TRUE(handle->WaitIdle(milliseconds(5000)));
  });
  auto start = steady_clock::now();
  Status killed = handle->Exec(Deadline::None(), "SELECT SLEEP(10)");
  stopper.join();
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
  EXPECT_EQ(kInterrupted, killed.message());
  EXPECT_TRUE(killed.IsStopped());
  Status refused = handle->Exec(Deadline::None(), "CREATE TABLE t (a INT)");
  EXPECT_EQ(kInterrupted, refused.message());
  EXPECT_TRUE(refused.IsStopped());
  EXPECT_EQ("0", scratch_->Value("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                 "TABLE_SCHEMA = DATABASE()"));
}

TEST_F(HandleTest, StatementAfterTheDeadlineSendsNothing) {
  auto handle = OpenScratch();
  Deadline past = Deadline::After(milliseconds(0));
  EXPECT_EQ("context deadline exceeded", handle->Exec(past, "CREATE TABLE t (a INT)").message());
  EXPECT_EQ(0u, handle->connection_serial());
  EXPECT_EQ("0", scratch_->Value("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                 "TABLE_SCHEMA = DATABASE()"));
}

TEST_F(HandleTest, MultiStatementReportsTheFirstErrorAndStopsThere) {
  auto handle = OpenScratch();
  Status status = handle->Exec(Deadline::None(),
                               "CREATE TABLE t (a INT); INSERT INTO nope VALUES (1); "
                               "CREATE TABLE u (a INT)");
  EXPECT_EQ("Error 1146 (42S02): Table '" + scratch_->name() + ".nope' doesn't exist",
            status.message());
  EXPECT_EQ("1", scratch_->Value("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                 "TABLE_SCHEMA = DATABASE()"));
  EXPECT_TRUE(handle->Exec(Deadline::None(), "SELECT 1; SELECT 2").ok());
}

TEST_F(HandleTest, ErrorsCarryTheirKindAndTheServersNumber) {
  auto handle = OpenScratch();
  Status missing = handle->Exec(Deadline::None(), "INSERT INTO nope VALUES (1)");
  EXPECT_TRUE(missing.IsServer()) << missing.message();
  EXPECT_EQ(1146u, missing.server_error());
  Result<std::optional<std::string>> value = handle->QueryValue(Deadline::None(), "SELEC 1");
  EXPECT_EQ(1064u, value.status().server_error()) << value.status().message();

  Params unknown = scratch_->params();
  unknown.database = "dosacor_no_such_db";
  EXPECT_EQ(1049u, Handle::Open("mysql", unknown).value()->Ping().server_error());

  Params nobody = scratch_->params();
  nobody.port = "1";  // nothing listens there
  Status refused = Handle::Open("mysql", nobody).value()->Ping();
  EXPECT_TRUE(refused.IsClient()) << refused.message();
  EXPECT_NE(0u, refused.client_error());
  EXPECT_EQ(0u, refused.server_error());

  Status late = handle->Exec(Deadline::After(milliseconds(0)), "SELECT 1");
  EXPECT_TRUE(late.IsDeadline()) << late.message();
}

TEST_F(HandleTest, QueryEachHandsOverEveryRowAndStopsTakingAtAnError) {
  auto handle = OpenScratch();
  const std::string rows =
      "SELECT seq, IF(seq = 2, NULL, 'x') FROM " + testing::Sequence(3) + " ORDER BY seq";
  std::vector<Row> taken;
  Status status = handle->QueryEach(Deadline::None(), rows, [&](Row&& row) {
    taken.push_back(std::move(row));
    return Status();
  });
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ((std::vector<Row>{{"1", "x"}, {"2", std::nullopt}, {"3", "x"}}), taken);
  // The rest of the result is read past, so that the connection serves the next statement.
  taken.clear();
  status = handle->QueryEach(Deadline::None(), rows, [&](Row&& row) {
    taken.push_back(std::move(row));
    return Status::Error("enough");
  });
  EXPECT_EQ("enough", status.message());
  EXPECT_EQ(1u, taken.size());
  EXPECT_EQ("7", handle->QueryValue(Deadline::None(), "SELECT 7").value());
}

TEST_F(HandleTest, LoadsTheRegisteredFileWhateverItsName) {
  scratch_->Exec("CREATE TABLE t (a VARCHAR(20), b VARCHAR(20))");
  auto handle = OpenScratch();
  std::string path = dir_.Write("a \"b\\c\td;é.txt", "x;1\ny;2\n");
  openfile::File file = openfile::File::Open(path);
  ASSERT_TRUE(handle->Exec(Deadline::None(), LoadInto("t", path), &file).ok());
  EXPECT_EQ("x1,y2", scratch_->Value("SELECT GROUP_CONCAT(a, b ORDER BY a) FROM t"));
}

// The name is only what the server must ask for: what it gets is the file opened before, even
// once the name is a link to another file or a FIFO.
TEST_F(HandleTest, SendsTheFileHeldOpenWhateverItsNameNamesNow) {
  scratch_->Exec("CREATE TABLE t (a VARCHAR(20), b VARCHAR(20))");
  auto handle = OpenScratch();
  const std::string secret = dir_.Write("secret", "DB_PASS;hunter2\n");
  const std::string path = dir_.Write("a.txt", "x;1\n");
  openfile::File file = openfile::File::Open(path);
  ASSERT_EQ(0, ::unlink(path.c_str()));
  ASSERT_EQ(0, ::symlink(secret.c_str(), path.c_str()));
  ASSERT_TRUE(handle->Exec(Deadline::None(), LoadInto("t", path), &file).ok());
  ASSERT_EQ(0, ::unlink(path.c_str()));
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
  ASSERT_TRUE(handle->Exec(Deadline::None(), LoadInto("t", path), &file).ok());
  EXPECT_EQ((std::vector<testing::Row>{{"x", "1"}, {"x", "1"}}), scratch_->Rows("SELECT * FROM t"));
}

TEST_F(HandleTest, SendsOnlyThePartAskedForAndReportsTheOutcome) {
  scratch_->Exec("CREATE TABLE t (a VARCHAR(10), b DECIMAL(4,1))");
  std::string path = dir_.Write("p.txt", "1;1\n2;2\n3;x\n4;4\n5;5\n");
  openfile::File file = openfile::File::Open(path);
  auto handle = OpenScratch();
  Result<Outcome> part =
      handle->ExecOutcome(Deadline::None(), LoadInto("t", path), &file, 10, FilePart{8, 16});
  ASSERT_TRUE(part.ok()) << part.status().message();
  EXPECT_EQ((std::vector<testing::Row>{{"3", "0.0"}, {"4", "4.0"}}),
            scratch_->Rows("SELECT a, b FROM t ORDER BY a"));
  EXPECT_EQ(2u, part.value().affected);
  EXPECT_EQ("Records: 2  Deleted: 0  Skipped: 0  Warnings: 1", part.value().info);
  EXPECT_EQ((LoadCounts{2, 0, 0, 1}), part.value().counts);
  EXPECT_EQ(1u, part.value().warning_count);
  ASSERT_EQ(1u, part.value().warnings.size());
  EXPECT_EQ(1366u, part.value().warnings[0].code);
  EXPECT_EQ(1u, part.value().warnings[0].row);
}

// What the tool decides on is read from the server's texts in the session's pinned language,
// whatever lc_messages the server itself has.
TEST_F(HandleTest, OutcomesCarryTheFiguresAndRowsTheServerNamesInItsText) {
  testing::GlobalSetting language(scratch_->params(), "lc_messages", "pt_BR");
  scratch_->Exec("CREATE TABLE t (a VARCHAR(3), b DECIMAL(4,1))");
  const std::string path = dir_.Write("w.txt", "1;1\n2;x\n3\n4;4;4\n5;5\n1;1\n");
  openfile::File file = openfile::File::Open(path);
  auto handle = OpenScratch();
  Result<Outcome> loaded = handle->ExecOutcome(
      Deadline::None(),
      "LOAD DATA LOCAL INFILE " + unicode::Quote(path) +
          " IGNORE INTO TABLE t FIELDS TERMINATED BY ';' LINES TERMINATED BY '\\n' (a, b)",
      &file, 10);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  EXPECT_EQ((LoadCounts{6, 0, 0, 3}), loaded.value().counts) << loaded.value().info;
  std::vector<std::optional<uint64_t>> rows;
  for (const Warning& w : loaded.value().warnings) rows.push_back(w.row);
  EXPECT_EQ((std::vector<std::optional<uint64_t>>{2, 3, 4}), rows);

  // A file the server cannot open gives the system's number, whichever wording the server has.
  Status missing = handle->Exec(Deadline::None(),
                                "LOAD DATA INFILE '" + dir_.path() + "/absent.txt' INTO TABLE t");
  EXPECT_TRUE(missing.IsServer()) << missing.message();
  EXPECT_EQ(2u, missing.os_error()) << missing.message();
  EXPECT_EQ(0u, handle->Exec(Deadline::None(), "INSERT INTO nope VALUES (1)").os_error());
}

TEST_F(HandleTest, KeepsAsManyWarningsAsAskedOnEveryConnection) {
  scratch_->Exec("CREATE TABLE t (a VARCHAR(10), b DECIMAL(4,1))");
  std::string bad;
  for (int i = 0; i < 100; ++i) bad += std::to_string(i) + ";x\n";
  const std::string path = dir_.Write("bad.txt", bad);
  const openfile::File file = openfile::File::Open(path);
  // Left alone, the server keeps its own number: 64 on MariaDB, 1024 on MySQL.
  const unsigned own =
      std::min(100u, static_cast<unsigned>(
                         std::stoul(scratch_->Value("SELECT @@GLOBAL.max_error_count").value())));
  for (unsigned kept : {0u, 65535u}) {
    Params p = scratch_->params();
    p.local_infile = true;
    p.max_error_count = kept;
    std::unique_ptr<Handle> handle = std::move(Handle::Open("mysql", p).value());
    for (int connection = 1; connection <= 2; ++connection) {
      SCOPED_TRACE("max_error_count " + std::to_string(kept) + ", connection " +
                   std::to_string(connection));
      Result<Outcome> load =
          handle->ExecOutcome(Deadline::None(), LoadInto("t", path), &file, 65535);
      ASSERT_TRUE(load.ok()) << load.status().message();
      EXPECT_EQ(100u, load.value().warning_count);
      ASSERT_EQ(kept == 0 ? own : 100u, load.value().warnings.size());
      EXPECT_NE(std::string::npos, load.value().warnings.back().message.find(
                                       "at row " + std::to_string(kept == 0 ? own : 100u)));
      handle->Close();
    }
  }
}

TEST_F(HandleTest, RefusesAFileTheStatementDoesNotName) {
  scratch_->Exec("CREATE TABLE t (a VARCHAR(20), b VARCHAR(20))");
  auto handle = OpenScratch();
  openfile::File registered = openfile::File::Open(dir_.Write("registered.txt", "x;1\n"));
  std::string other = dir_.Write("other.txt", "secret;1\n");
  EXPECT_EQ("local file " + unicode::Quote(other) + " is not registered",
            handle->Exec(Deadline::None(), LoadInto("t", other), &registered).message());
  // No load is running at all.
  EXPECT_EQ("local file " + unicode::Quote(other) + " is not registered",
            handle->Exec(Deadline::None(), LoadInto("t", other)).message());
  // The name comes from the server: no byte of it reaches the user's terminal as a control.
  EXPECT_EQ("local file \"/x\\x1b[2J\\ry\" is not registered",
            handle
                ->Exec(Deadline::None(),
                       "LOAD DATA LOCAL INFILE '/x\x1b[2J\ry' INTO TABLE t (a, b)", &registered)
                .message());
  EXPECT_EQ("0", scratch_->Value("SELECT COUNT(*) FROM t"));
  EXPECT_TRUE(handle->Exec(Deadline::None(), "SELECT 1").ok());
}

TEST_F(HandleTest, MissingLocalFileGivesTheOpenError) {
  scratch_->Exec("CREATE TABLE t (a VARCHAR(20), b VARCHAR(20))");
  auto handle = OpenScratch();
  std::string path = dir_.path() + "/missing.txt";
  openfile::File file = openfile::File::Open(path);
  EXPECT_EQ("open " + path + ": no such file or directory",
            handle->Exec(Deadline::None(), LoadInto("t", path), &file).message());
}

TEST_F(HandleTest, ReportsStreamingProgress) {
  scratch_->Exec("CREATE TABLE t (a VARCHAR(20), b VARCHAR(20))");
  auto handle = OpenScratch();
  std::string content;
  for (int i = 0; i < 50000; ++i) content += "row;" + std::to_string(i) + "\n";
  std::string path = dir_.Write("big.txt", content);
  openfile::File file = openfile::File::Open(path);
  uint64_t last_sent = 0, calls = 0, total = 0;
  handle->SetProgress([&](const std::string& p, uint64_t sent, uint64_t size) {
    EXPECT_EQ(path, p);
    EXPECT_GE(sent, last_sent);
    last_sent = sent;
    total = size;
    ++calls;
  });
  ASSERT_TRUE(handle->Exec(Deadline::None(), LoadInto("t", path), &file).ok());
  EXPECT_EQ(content.size(), last_sent);
  EXPECT_EQ(content.size(), total);
  EXPECT_GT(calls, 1u);
  EXPECT_EQ("50000", scratch_->Value("SELECT COUNT(*) FROM t"));
}

TEST_F(HandleTest, KilledConnectionGivesAnErrorThenReconnects) {
  auto handle = OpenScratch();
  std::string id = handle->QueryValue(Deadline::None(), "SELECT CONNECTION_ID()").value().value();
  const uint64_t serial = handle->connection_serial();
  scratch_->Exec("KILL CONNECTION " + id);
  Status lost = handle->Exec(Deadline::None(), "SELECT 1");
  // The library's own error for a server gone (2006, or 2013 mid-answer), not the server's.
  EXPECT_TRUE(lost.client_error() == CR_SERVER_GONE_ERROR || lost.client_error() == CR_SERVER_LOST)
      << lost.message();
  Result<std::optional<std::string>> again =
      handle->QueryValue(Deadline::None(), "SELECT CONNECTION_ID()");
  ASSERT_TRUE(again.ok()) << again.status().message();
  EXPECT_NE(id, again.value().value_or(""));
  EXPECT_EQ(serial + 1, handle->connection_serial());
}

TEST_F(HandleTest, BackslashEscapesHoldWhateverTheServerMode) {
  scratch_->Exec("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES,ANSI')");
  auto handle = OpenScratch();
  Result<std::optional<std::string>> mode =
      handle->QueryValue(Deadline::None(), "SELECT @@sql_mode");
  scratch_->Exec("SET GLOBAL sql_mode = DEFAULT");
  ASSERT_TRUE(mode.ok()) << mode.status().message();
  EXPECT_EQ(std::string::npos, mode.value()->find("NO_BACKSLASH_ESCAPES"));
  EXPECT_EQ(std::string::npos, mode.value()->find("ANSI_QUOTES"));
  EXPECT_EQ("a\"b", handle->QueryValue(Deadline::None(), "SELECT \"a\\\"b\"").value().value_or(""));
}

// In gbk the byte 0x5C can end a character: an escaped quote would end a literal instead.
TEST_F(HandleTest, UnsafeCharacterSetOfInitConnectIsReplaced) {
  testing::GlobalSetting init_connect(scratch_->params(), "init_connect", "SET NAMES gbk");
  testing::ScratchAccount account(*scratch_, "SELECT");
  // What the server leaves a plain client with.
  EXPECT_EQ((std::vector<testing::Row>{{"gbk"}}),
            testing::QueryRows(account.params(), "SELECT @@character_set_client"));

  auto handle = Handle::Open("mysql", account.params()).value();
  Result<std::vector<Row>> session = handle->QueryRows(
      Deadline::None(),
      "SELECT @@character_set_client, @@character_set_connection, HEX(\"\xbf\\\" OR 1 -- \")");
  ASSERT_TRUE(session.ok()) << session.status().message();
  EXPECT_EQ((std::vector<Row>{{"utf8mb4", "utf8mb4", "BF22204F522031202D2D20"}}), session.value());
}

}  // namespace
}  // namespace dosacor::db
