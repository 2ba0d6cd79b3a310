#include "pkg/stages/stages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

namespace dosacor::stages {
namespace {

TEST(StagesTest, NamesTheLargestFirstAndAtMostThree) {
  struct Case {
    std::vector<std::pair<std::string, double>> added;
    std::string line;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"carga", 1.004}}, "etapas mais longas: carga 1,00 s"},
      {{{"troca", 0.5}, {"carga", 3.216}, {"chaves", 1.1}, {"analyze", 0.2}},
       "etapas mais longas: carga 3,22 s, chaves 1,10 s, troca 0,50 s"},
      // Equal stages keep the order they began in.
      {{{"a", 1}, {"b", 2}, {"c", 1}, {"d", 1}},
       "etapas mais longas: b 2,00 s, a 1,00 s, c 1,00 s"},
      // A stage added to twice is one stage.
      {{{"carga", 1}, {"troca", 1.5}, {"carga", 1}},
       "etapas mais longas: carga 2,00 s, troca 1,50 s"},
  };
  for (const Case& c : cases) {
    Stages stages;
    for (const auto& [name, seconds] : c.added) stages.Add(name, seconds);
    EXPECT_EQ(c.line, stages.LargestLine());
  }
}

// Parts side by side: the stage counts the time any part was running, once.
TEST(StagesTest, PartsSideBySideCountTheirSpanOnce) {
  Stages stages;
  {
    Stages::Timer a = stages.Time("carga", "a.txt");
    std::thread other([&] { Stages::Timer b = stages.Time("carga", "b.txt"); });
    other.join();
    Stages::Timer moved = std::move(a);
  }
  // A stage begun again adds to what it had.
  stages.Time("carga", "a.txt").Stop();
  const nlohmann::json json = stages.Json();
  const double whole = json.at("carga").get<double>();
  const double a = json.at("carga_por_arquivo").at("a.txt").get<double>();
  const double b = json.at("carga_por_arquivo").at("b.txt").get<double>();
  EXPECT_EQ(2u, json.size()) << json.dump();
  EXPECT_DOUBLE_EQ(whole, a);
  EXPECT_LE(b, a);
  EXPECT_GT(whole, 0);
}

// A stage still running when the report is made counts up to then.
TEST(StagesTest, ARunningStageCounts) {
  Stages stages;
  Stages::Timer running = stages.Time("chaves");
  const double before = stages.Json().at("chaves").get<double>();
  EXPECT_GE(stages.Json().at("chaves").get<double>(), before);
  running.Stop();
  const double ended = stages.Json().at("chaves").get<double>();
  EXPECT_EQ(ended, stages.Json().at("chaves").get<double>());
}

}  // namespace
}  // namespace dosacor::stages
