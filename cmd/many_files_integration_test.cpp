#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::driver {
namespace {

using ManyFilesTest = testing::ScratchTest;

// A Coral delivery of many more files than the run may hold open loads whole: the walk keeps no
// descriptor, and each file, and each file whose lines the rejects read back, is opened again only
// for its turn. Every file has a faulty line, so that the rejects need every one of them.
TEST_F(ManyFilesTest, ADeliveryOfMoreFilesThanTheDescriptorLimitLoads) {
  constexpr int kFiles = 2000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string colour = "CR" + std::to_string(i);
    dir_.Write("coral/f" + std::to_string(100000 + i) + ".txt",
               testing::kCoralHeader + std::to_string(i) + ";" + colour +
                   ";N;A;3600;PROD;AA;;;;;2;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n" +
                   std::to_string(i) + ";" + colour +
                   ";N;B;3600;PROD;AA;;;;;x;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n");
  }
  testing::RunOutput run =
      testing::RunProgram({"/usr/bin/prlimit", "--nofile=256:256", DOSACOR_BINARY, "-maquina",
                           "coral", "-pasta", "coral", "-rejeitadas", "rejeitadas.csv"},
                          dir_.path(), {{"TZ", "UTC"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  ASSERT_EQ(0, run.status) << testing::LastLogMessage(run.err);
  EXPECT_EQ(std::to_string(kFiles),
            db_->Value("SELECT COUNT(DISTINCT cor_codigo) FROM dosacor_coral"));
  const std::string rejects = testing::FileContent(dir_.path() + "/rejeitadas.csv");
  EXPECT_EQ(kFiles + 1, std::count(rejects.begin(), rejects.end(), '\n'));
  EXPECT_NE(std::string::npos, rejects.find("\"coral/f101999.txt\";3;"));
}

}  // namespace
}  // namespace dosacor::driver
