#include "internals/load/disk_full.h"

#include <gtest/gtest.h>

namespace dosacor::loader {
namespace {

TEST(IsDiskFullTest, KnowsTheServersWordsForNoSpace) {
  struct Case {
    const char* error;
    bool full;
  };
  const Case cases[] = {
      {"Error 1114 (HY000): The table 'stg_coral' is full", true},
      {"Error 1021 (HY000): Disk full (/tmp/#sql_1.MAI); waiting for someone to free some space...",
       true},
      {"Error 3 (HY000): Error writing file './tintas/x.frm' (Errcode: 28 \"No space left on "
       "device\")",
       true},
      {"Error 1030 (HY000): Got error 28 \"No space left on device\" from storage engine InnoDB",
       true},
      {"Error 1878 (HY000): Temporary file write failure", true},
      {"Error 1205 (HY000): Lock wait timeout exceeded; try restarting transaction", false},
      {"Error 1146 (42S02): Table 'tintas.x' doesn't exist", false},
      {"context deadline exceeded", false},
      {"Error 11140 (HY000): not this one", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.full, IsDiskFull(c.error)) << c.error;
}

}  // namespace
}  // namespace dosacor::loader
