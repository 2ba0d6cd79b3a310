#include <gtest/gtest.h>

#include "pkg/db/answer.h"
#include "pkg/db/db.h"
#include "testing/impostor.h"

namespace dosacor::db {
namespace {

// A server, or someone in the middle, that answers what it likes: the handle keeps what it asked
// for and no more, and says so.
class HostileServerTest : public ::testing::Test {
 protected:
  HostileServerTest()
      : impostor_([](const std::string& statement) {
          testing::ImpostorAnswer answer;
          if (statement.starts_with("SELECT @@SESSION.sql_mode")) {
            answer.columns = {"sql_mode", "character_set_client"};
            answer.rows = {{"", "utf8mb4"}};
          } else if (statement.starts_with("SELECT @@SESSION.character_set_client")) {
            answer.columns = {"c"};
            answer.rows = {{"utf8mb4"}};
          } else if (statement.starts_with("SELECT COUNT")) {
            answer.columns = {"COUNT(*)"};
            answer.rows = {{"abc"}};
          } else if (statement.starts_with("SELECT")) {
            // A flood in answer to a query of one row.
            answer.columns = {"a", "b"};
            answer.rows = {{"1", "2"}};
            answer.repeat = 2'000'000;
          }
          return answer;
        }) {}

  std::unique_ptr<Handle> Connect() {
    Params params;
    params.user = "dosacor";
    params.host = "127.0.0.1";
    params.port = impostor_.port();
    Result<std::unique_ptr<Handle>> handle = Handle::Open("mysql", params);
    EXPECT_TRUE(handle.ok()) << handle.status().message();
    EXPECT_TRUE(handle.value()->Ping().ok());
    return std::move(handle.value());
  }

  testing::ImpostorServer impostor_;
};

TEST_F(HostileServerTest, AFloodOfRowsIsBoundedAndTheConnectionStaysInStep) {
  std::unique_ptr<Handle> db = Connect();
  Result<std::vector<Row>> rows = db->QueryRows(Deadline::None(), "SELECT a, b FROM t LIMIT 1");
  EXPECT_EQ("resposta inesperada do servidor: mais de 100000 linhas para \"SELECT a, b FROM t "
            "LIMIT 1\"",
            rows.status().message());
  Result<std::optional<std::string>> value = db->QueryValue(Deadline::None(), "SELECT a FROM t");
  EXPECT_EQ("resposta inesperada do servidor: mais de 1 linha para \"SELECT a FROM t\"",
            value.status().message());
  // The rest of each answer was read past: the next statement gets its own.
  Result<std::optional<std::string>> count =
      db->QueryValue(Deadline::None(), "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.ok()) << count.status().message();
  EXPECT_EQ("resposta inesperada do servidor para a contagem de t: \"abc\" não é um número",
            WholeNumber(count.value(), "a contagem de t").status().message());
}

}  // namespace
}  // namespace dosacor::db
