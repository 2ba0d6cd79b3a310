/*
 * Builds statuses through the factories, Wrap and Result, then reads them back through the
 * accessors to show that kind, number and text stay together.
 */
#include "pkg/status/status.h"

#include <gtest/gtest.h>

namespace dosacor {
namespace {

TEST(StatusTest, KindAndNumberTravelWithTheText) {
  struct Case {
    Status status;
    Status::Kind kind;
    unsigned server_error, client_error;
    const char* message;
  };
  // An error with an empty message is still an error, since ok() looks at the kind and not at the
  // text. For the client case 2013, server_error() must be 0: each number accessor answers only
  // for its own kind.
  const Case cases[] = {
      {Status(), Status::Kind::kOk, 0, 0, ""},
      {Status::Error("context deadline exceeded"), Status::Kind::kError, 0, 0,
       "context deadline exceeded"},
      {Status::Error(""), Status::Kind::kError, 0, 0, ""},
      {Status::Server(1205, "Error 1205 (HY000): Lock wait timeout exceeded"),
       Status::Kind::kServer, 1205, 0, "Error 1205 (HY000): Lock wait timeout exceeded"},
      {Status::Client(2013, "Lost connection to server during query"), Status::Kind::kClient, 0,
       2013, "Lost connection to server during query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.kind, c.status.kind());
    EXPECT_EQ(c.kind == Status::Kind::kOk, c.status.ok());
    EXPECT_EQ(c.kind == Status::Kind::kServer, c.status.IsServer());
    EXPECT_EQ(c.kind == Status::Kind::kClient, c.status.IsClient());
    EXPECT_EQ(c.server_error, c.status.server_error());
    EXPECT_EQ(c.client_error, c.status.client_error());
    EXPECT_EQ(c.message, c.status.message());
  }
}

TEST(StatusTest, WrapKeepsTheCausesKindAndNumber) {
  // Only the text grows: the prefix goes in front and 1114 stays readable through server_error(),
  // so a caller can still decide on the number after wrapping.
  Status wrapped = Status::Wrap("falha ao carregar: ",
                                Status::Server(1114, "Error 1114 (HY000): The table 'x' is full"));
  EXPECT_EQ("falha ao carregar: Error 1114 (HY000): The table 'x' is full", wrapped.message());
  EXPECT_EQ(1114u, wrapped.server_error());

  Status plain = Status::Wrap("arquivo: ", Status::Error("open x: no such file or directory"));
  EXPECT_EQ("arquivo: open x: no such file or directory", plain.message());
  EXPECT_EQ(Status::Kind::kError, plain.kind());
}

TEST(StatusTest, ResultPassesTheStatusOnUnchanged) {
  // The implicit conversion lets a function returning a Result return a Status directly.
  Result<int> failed = Status::Server(1146, "Error 1146 (42S02): Table 'x.y' doesn't exist");
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.status().IsServer());
  EXPECT_EQ(1146u, failed.status().server_error());
  EXPECT_EQ("Error 1146 (42S02): Table 'x.y' doesn't exist", failed.status().message());

  // Converting from a value leaves the status default-constructed, which is what makes ok() true.
  Result<int> value = 7;
  EXPECT_TRUE(value.ok());
  EXPECT_EQ(Status::Kind::kOk, value.status().kind());
}

}  // namespace
}  // namespace dosacor
