#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor {
namespace {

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

std::string CoralFile(int first, int lines) {
  std::string text = kCoralHeader;
  for (int i = first; i < first + lines; ++i) {
    text += std::to_string(i) + ";CR" + std::to_string(i) +
            ";N;A;3600;PROD;AA;BB;CC;DD;EE;1;2,5;3;4;5;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n";
  }
  return text;
}

struct Case {
  std::string machine;
  int signal;
  std::string statement;  // the start of the statement to interrupt, as the server shows it
};

class StopTest : public testing::ScratchTest, public ::testing::WithParamInterface<Case> {
 protected:
  bool IsCoral() const { return GetParam().machine == "coral"; }

  // A small delivery, then the large one: `big` chooses.
  std::string Input(bool big) const {
    if (IsCoral()) {
      const std::string folder = big ? "grande" : "pequena";
      for (int f = 0; f < (big ? 12 : 1); ++f) {
        dir_.Write(folder + "/f" + std::to_string(f) + ".txt",
                   CoralFile(f * 10000, big ? 10000 : 3));
      }
      return folder;
    }
    return dir_.Write(big ? "grande.csv" : "pequena.csv", IquineFile(big ? 400000 : 3));
  }

  testing::RunOutput Run(const std::string& input, const testing::WhileRunning& during = nullptr) {
    return RunTool({"-maquina", GetParam().machine, IsCoral() ? "-pasta" : "-arquivo", input},
                   during);
  }

  // Statements other connections are running in the test's database.
  std::string Running(const std::string& like) const {
    return db_
        ->Value(
            "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
            "AND ID <> CONNECTION_ID() AND INFO LIKE '" +
            like + "%'")
        .value_or("0");
  }

  std::string Table() const { return "dosacor_" + GetParam().machine; }
};

TEST_P(StopTest, SignalKillsTheServersWorkAndKeepsThePreviousFormulas) {
  const Case& c = GetParam();
  ASSERT_EQ(0, Run(Input(false)).status);
  const std::string checksum = "CHECKSUM TABLE " + Table();
  std::vector<testing::Row> previous = db_->Rows(checksum);
  const std::string big = Input(true);

  bool signalled = false;
  testing::RunOutput out = Run(big, [&](int pid) {
    const auto give_up = steady_clock::now() + std::chrono::seconds(120);
    while (Running(c.statement) == "0" && steady_clock::now() < give_up) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    std::this_thread::sleep_for(milliseconds(300));
    signalled = ::kill(pid, c.signal) == 0;
  });
  ASSERT_TRUE(signalled);

  // At once, not after some delay: the run's statements must be over when the process is.
  EXPECT_EQ("0", Running(""));
  EXPECT_EQ(128 + c.signal, out.status) << out.err;
  const std::string signal_name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
  EXPECT_NE(std::string::npos,
            out.err.find("Importação da máquina " + c.machine + " interrompida por " + signal_name +
                         "; as fórmulas anteriores foram mantidas\n"))
      << out.err;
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
    [](const ::testing::TestParamInfo<Case>& info) {
      return info.param.machine + (info.param.signal == SIGINT ? "Sigint" : "Sigterm") +
             (info.param.statement == "LOAD DATA" ? "WhileLoading" : "");
    });

}  // namespace
}  // namespace dosacor
