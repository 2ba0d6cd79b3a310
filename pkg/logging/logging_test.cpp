#include "pkg/logging/logging.h"

#include <gtest/gtest.h>

namespace dosacor::logging {
namespace {

AbortError Caught(const std::function<void()>& abort) {
  try {
    abort();
  } catch (const AbortError& error) {
    return error;
  }
  ADD_FAILURE() << "no abort";
  return AbortError(Status(), "");
}

TEST(AbortTest, CarriesTheErrorWithItsKindAndNumber) {
  AbortError server = Caught(
      [] { Abort(Status::Server(1114, "Error 1114 (HY000): The table 'stg_coral' is full")); });
  EXPECT_TRUE(server.status().IsServer());
  EXPECT_EQ(1114u, server.status().server_error());
  EXPECT_EQ("Error 1114 (HY000): The table 'stg_coral' is full", server.message());
  EXPECT_STREQ("Error 1114 (HY000): The table 'stg_coral' is full", server.what());

  AbortError plain = Caught([] { Abort("SHOW CREATE TABLE t: CREATE VIEW t"); });
  EXPECT_EQ(Status::Kind::kError, plain.status().kind());
  EXPECT_EQ("SHOW CREATE TABLE t: CREATE VIEW t", plain.message());
}

}  // namespace
}  // namespace dosacor::logging
