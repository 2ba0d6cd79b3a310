#include "internals/load/load_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/subprocess.h"

namespace dosacor::load {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

publish::ServerRules Server(uint64_t processors) {
  publish::ServerRules server;
  server.processors = processors;
  return server;
}

publish::ServerRules Galera(uint64_t processors, uint64_t max_write_set) {
  publish::ServerRules server = Server(processors);
  server.galera = true;
  server.max_write_set = max_write_set;
  return server;
}

TEST(PlanForTest, OneConnectionPer32MiBWithinTheServersMeans) {
  struct Case {
    const char* name;
    publish::ServerRules server;
    PlanInput file;
    LoadPlan plan;
  };
  const Case cases[] = {
      {"empty file", Server(8), {.file_size = 0}, {1, 1}},
      {"small file", Server(8), {.file_size = 10 * kMiB}, {1, 1}},
      {"one step is not worth a second connection",
       Server(8),
       {.file_size = 64 * kMiB - 1},
       {1, 1}},
      {"two steps", Server(8), {.file_size = 64 * kMiB}, {2, 2}},
      {"three steps", Server(8), {.file_size = 96 * kMiB + 5}, {3, 3}},
      {"at most 4", Server(8), {.file_size = 1024 * kMiB}, {4, 4}},
      {"at most the processors", Server(2), {.file_size = 1024 * kMiB}, {2, 2}},
      {"one processor", Server(1), {.file_size = 1024 * kMiB}, {1, 1}},
      {"connections given for a small file", Server(1), {.file_size = 1, .connections = 6}, {6, 6}},
      {"connections given for a large file",
       Server(8),
       {.file_size = 1024 * kMiB, .connections = 3},
       {3, 3}},
      {"connections given above 4",
       Server(2),
       {.file_size = 1024 * kMiB, .connections = 16},
       {16, 16}},
      // Galera: parts of at most a quarter of the largest write set each.
      {"Galera, small file", Galera(8, 1024 * kMiB), {.file_size = 10 * kMiB}, {1, 1}},
      {"Galera, parts by write set", Galera(8, 16 * kMiB), {.file_size = 10 * kMiB}, {3, 1}},
      {"Galera, exactly a quarter", Galera(8, 16 * kMiB), {.file_size = 4 * kMiB}, {1, 1}},
      {"Galera, more parts than connections",
       Galera(8, 64 * kMiB),
       {.file_size = 96 * kMiB},
       {6, 3}},
      {"Galera, fewer parts than connections",
       Galera(8, 2048 * kMiB),
       {.file_size = 1024 * kMiB},
       {4, 4}},
      {"Galera, connections given",
       Galera(8, 16 * kMiB),
       {.file_size = 10 * kMiB, .connections = 2},
       {3, 2}},
      {"write-set limit off Galera is no limit",
       [] {
         publish::ServerRules server = Server(8);
         server.max_write_set = 16 * kMiB;
         return server;
       }(),
       {.file_size = 10 * kMiB},
       {1, 1}},
      {"file not ok", Server(8), {.file_ok = false, .file_size = 0}, {1, 1}},
      {"file not ok, connections given",
       Galera(8, 16 * kMiB),
       {.file_ok = false, .file_size = 1024 * kMiB, .connections = 4},
       {1, 1}},
  };
  for (const Case& c : cases) {
    const LoadPlan plan = PlanFor(c.server, c.file);
    EXPECT_EQ(c.plan.parts, plan.parts) << c.name;
    EXPECT_EQ(c.plan.connections, plan.connections) << c.name;
  }
}

TEST(PlanForTest, TakesTheFactsOfAnOpenFile) {
  testing::TempDir dir;
  const openfile::File file = openfile::File::Open(dir.Write("f.csv", std::string(100, 'x')));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ((LoadPlan{2, 2}), PlanFor(Server(8), file, 2));
  // 100 bytes against a write set of 100: a part per 25 bytes.
  EXPECT_EQ((LoadPlan{4, 1}), PlanFor(Galera(8, 100), file, 0));

  const openfile::File missing = openfile::File::Open(dir.path() + "/missing.csv");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ((LoadPlan{1, 1}), PlanFor(Galera(8, 100), missing, 2));
  const openfile::File folder = openfile::File::Open(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ((LoadPlan{1, 1}), PlanFor(Server(8), folder, 2));
}

TEST(SideBySideTest, ConnectionsGivenElseTheProcessorsAtMost4AndOneOnGalera) {
  struct Case {
    const char* name;
    publish::ServerRules server;
    unsigned connections;
    unsigned side;
  };
  const Case cases[] = {
      {"processors", Server(3), 0, 3},
      {"at most 4", Server(16), 0, 4},
      {"one processor", Server(1), 0, 1},
      {"connections given", Server(2), 8, 8},
      {"Galera", Galera(8, 1024 * kMiB), 0, 1},
      {"Galera, connections given", Galera(8, 1024 * kMiB), 8, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.side, SideBySide(c.server, c.connections)) << c.name;
}

TEST(WriteSetPiecesTest, AQuarterOfTheLimitEachOnGaleraOnly) {
  EXPECT_EQ(1u, WriteSetPieces(Server(8), 1024 * kMiB));
  EXPECT_EQ(1u, WriteSetPieces(Galera(8, 0), 1024 * kMiB));
  EXPECT_EQ(1u, WriteSetPieces(Galera(8, 16 * kMiB), 0));
  EXPECT_EQ(1u, WriteSetPieces(Galera(8, 16 * kMiB), 4 * kMiB));
  EXPECT_EQ(2u, WriteSetPieces(Galera(8, 16 * kMiB), 4 * kMiB + 1));
  EXPECT_EQ(256u, WriteSetPieces(Galera(8, 16 * kMiB), 1024 * kMiB));
  // A limit below 4 bytes still gives pieces of a byte.
  EXPECT_EQ(10u, WriteSetPieces(Galera(8, 3), 10));
}

}  // namespace
}  // namespace dosacor::load
