#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include "pkg/db/db.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::load {
namespace {

using testing::kIquineHeader;

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// An Iquine file of `records` data lines whose notices hold semicolons, and now and then a line
// feed, inside quotes, so that a cut at a raw line feed would split a record. The 4th and the
// third-to-last records have amounts the server cannot read.
std::string File(int records) {
  std::string text = kIquineHeader;
  for (int i = 0; i < records; ++i) {
    const bool bad = i == 3 || i == records - 3;
    text += "Tons;IQ-" + std::to_string(i) + ";Azul;" +
            (i % 7 == 3 ? "\"aviso; com\nduas linhas\"" : "\"aviso; leia\"") +
            ";Acr;P;0,9 L;900;Preto;" + (bad ? "abc" : std::to_string(i % 50) + ",5") + "\n";
  }
  return text;
}

class ChunkedTest : public testing::ScratchTest {
 protected:
  testing::RunOutput Run(const std::string& file, const std::string& connections,
                         const testing::WhileRunning& during = nullptr) {
    // Forced: the runs load one delivery again and again, which would otherwise be skipped.
    return RunTool({"-maquina", "iquine", "-arquivo", file, "-conexoes", connections, "-forcar"},
                   during);
  }

  std::string Checksum() { return db_->Rows("CHECKSUM TABLE dosacor_iquine")[0][1].value(); }
};

// The report lines that name a warning's file line.
std::vector<std::string> WarningLines(const std::string& err) {
  std::vector<std::string> found;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    size_t at = line.find("\" linha ");
    if (line.find(" aviso ") != std::string::npos && at != std::string::npos) {
      found.push_back(line.substr(at + 8, line.find(':', at) - at - 8));
    }
  }
  return found;
}

TEST_F(ChunkedTest, PartsSideBySideGiveTheRowsAndLinesOfOneStatement) {
  const int records = 3000;
  const std::string file = dir_.Write("f.csv", File(records));
  testing::RunOutput one = Run(file, "1");
  ASSERT_EQ(0, one.status) << one.err;
  const std::string rows = Checksum();
  // A record's line is the one it starts on: the header and the line feeds inside quotes before
  // it count.
  const std::string text = File(records);
  auto line_of = [&](int i) {
    const size_t at = text.find("\nTons;IQ-" + std::to_string(i) + ";");
    return std::to_string(2 + std::count(text.begin(), text.begin() + at, '\n'));
  };
  const std::vector<std::string> want = {line_of(3), line_of(records - 3)};
  ASSERT_EQ("5", want[0]);
  EXPECT_EQ(want, WarningLines(one.err)) << one.err;

  for (const std::string connections : {"2", "3", "4"}) {
    testing::RunOutput parts = Run(file, connections);
    ASSERT_EQ(0, parts.status) << parts.err;
    EXPECT_EQ(rows, Checksum()) << connections;
    EXPECT_EQ(want, WarningLines(parts.err)) << parts.err;
  }
}

TEST_F(ChunkedTest, FailureOfOnePartKeepsThePreviousRows) {
  const std::string small = dir_.Write("small.csv", File(20));
  ASSERT_EQ(0, Run(small, "1").status);
  const std::string previous = Checksum();

  const std::string big = dir_.Write("big.csv", File(400000));
  testing::RunOutput run = Run(big, "2", [&](int) {
    // The part that starts inside the file skips no line.
    const std::string later =
        "SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND INFO LIKE "
        "'LOAD DATA%IGNORE 0 LINES%'";
    const auto give_up = steady_clock::now() + std::chrono::seconds(60);
    std::optional<std::string> id;
    while (!(id = db_->Value(later)) && steady_clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    if (id) db_->Exec("KILL QUERY " + *id);
  });
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ("Error 1317 (70100): Query execution was interrupted", testing::LastLogMessage(run.err))
      << run.err;
  EXPECT_EQ(previous, Checksum());
  EXPECT_EQ("0", db_->WorkTables());
}

}  // namespace
}  // namespace dosacor::load
