#include "internals/load/disk_full.h"

#include <gtest/gtest.h>

namespace dosacor::load {
namespace {

TEST(IsDiskFullTest, KnowsTheServersNumbersForNoSpace) {
  struct Case {
    Status error;
    bool full;
  };
  const Status no_space = Status::Server(
      3,
      "Error 3 (HY000): Error writing file './tintas/x' (Errcode: 28 \"No space left on device\")",
      28);
  const Case cases[] = {
      {Status::Server(1114, "Error 1114 (HY000): The table 'stg_coral' is full"), true},
      {Status::Server(1021, "Error 1021 (HY000): Disk full (/tmp/#sql_1.MAI)"), true},
      {Status::Server(1878, "Error 1878 (HY000): Temporary file write failure"), true},
      {no_space, true},
      {Status::Server(1030, "Error 1030 (HY000): Got error 28 from storage engine InnoDB", 28),
       true},
      // Another cause under the same number.
      {Status::Server(3, "Error 3 (HY000): Error writing file './x' (Errcode: 5 \"I/O error\")", 5),
       false},
      {Status::Server(1205, "Error 1205 (HY000): Lock wait timeout exceeded"), false},
      {Status::Server(11140, "Error 11140 (HY000): not this one"), false},
      {Status::Client(2013, "Lost connection to server during query"), false},
      {Status::Deadline("context deadline exceeded"), false},
      // The kind and numbers decide, not a text that looks like the server's.
      {Status::Error("Error 1114 (HY000): The table 'stg_coral' is full"), false},
      {Status::Error("write /tmp/x: Errcode: 28 \"No space left on device\""), false},
      {Status::Server(3, "Error 3 (HY000): Errcode: 28 \"No space left on device\""), false},
      // A server error wrapped in the run's own words is still the server's.
      {Status::Wrap("falha ao carregar arquivo da Suvinil (tentativa SW e canônica): ", no_space),
       true},
      {Status(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.full, IsDiskFull(c.error)) << c.error.message();
}

}  // namespace
}  // namespace dosacor::load
