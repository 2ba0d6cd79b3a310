#include "internals/publish/server_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dosacor::publish {
namespace {

std::vector<db::Row> Variables(const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<db::Row> rows;
  for (const auto& [name, value] : values) rows.push_back({name, value});
  return rows;
}

TEST(RulesFromTest, ReadsWhatTheServersVariablesSay) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    bool primary_key_required, galera;
    uint64_t max_write_set, processors;
  };
  const Case cases[] = {
      {"nothing told", {}, false, false, 0, 1},
      {"plain MariaDB",
       {{"innodb_force_primary_key", "OFF"}, {"wsrep_on", "OFF"}, {"thread_pool_size", "8"}},
       false,
       false,
       0,
       8},
      {"innodb_force_primary_key", {{"innodb_force_primary_key", "ON"}}, true, false, 0, 1},
      {"MySQL's sql_require_primary_key", {{"sql_require_primary_key", "1"}}, true, false, 0, 1},
      {"Galera",
       {{"wsrep_on", "ON"}, {"wsrep_max_ws_size", "2147483647"}, {"wsrep_mode", ""}},
       false,
       true,
       2147483647,
       1},
      {"Galera demanding keys",
       {{"wsrep_on", "ON"}, {"wsrep_mode", "REPLICATE_ARIA,REQUIRED_PRIMARY_KEY"}},
       true,
       true,
       0,
       1},
      // The write-set limit and wsrep_mode are set on any server but count on a Galera node only.
      {"Galera's settings off Galera",
       {{"wsrep_on", "OFF"},
        {"wsrep_max_ws_size", "2147483647"},
        {"wsrep_mode", "REQUIRED_PRIMARY_KEY"}},
       false,
       false,
       0,
       1},
      {"thread pool size 0", {{"thread_pool_size", "0"}}, false, false, 0, 1},
  };
  for (const Case& c : cases) {
    const ServerRules rules = RulesFrom(Variables(c.variables));
    EXPECT_EQ(c.primary_key_required, rules.primary_key_required) << c.name;
    EXPECT_EQ(c.galera, rules.galera) << c.name;
    EXPECT_EQ(c.max_write_set, rules.max_write_set) << c.name;
    EXPECT_EQ(c.processors, rules.processors) << c.name;
  }
}

TEST(RulesFromTest, SkipsRowsWithoutAValue) {
  std::vector<db::Row> rows = {{"wsrep_on", std::nullopt}, {"thread_pool_size"}, {std::nullopt}};
  const ServerRules rules = RulesFrom(rows);
  EXPECT_FALSE(rules.galera);
  EXPECT_EQ(1u, rules.processors);
}

}  // namespace
}  // namespace dosacor::publish
