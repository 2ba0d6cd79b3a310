#include "pkg/db/session_mode.h"

#include <gtest/gtest.h>

namespace dosacor::db {
namespace {

TEST(PlainLiteralModeTest, DropsEveryModeThatChangesLiterals) {
  struct Case {
    std::string mode, plain;
  };
  const Case cases[] = {
      {"", ""},
      {"STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION", "STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION"},
      {"NO_BACKSLASH_ESCAPES", ""},
      {"ANSI_QUOTES,STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES", "STRICT_ALL_TABLES"},
      {"REAL_AS_FLOAT,PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ANSI",
       "REAL_AS_FLOAT,PIPES_AS_CONCAT,IGNORE_SPACE"},
      {"PIPES_AS_CONCAT,ANSI_QUOTES,IGNORE_SPACE,ORACLE,NO_KEY_OPTIONS",
       "PIPES_AS_CONCAT,IGNORE_SPACE,NO_KEY_OPTIONS"},
      {"MSSQL,DB2,MAXDB,POSTGRESQL", ""},
      {"ANSI_QUOTESX,X'Y", "ANSI_QUOTESX"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.plain, PlainLiteralMode(c.mode)) << c.mode;
}

TEST(AsciiSafeCharsetTest, AcceptsOnlySetsWhoseAsciiBytesAreAlwaysAscii) {
  for (const char* safe : {"utf8mb4", "utf8mb3", "utf8", "latin1", "ascii"}) {
    EXPECT_TRUE(AsciiSafeCharset(safe)) << safe;
  }
  for (const char* unsafe :
       {"gbk", "big5", "sjis", "cp932", "gb18030", "UTF8MB4", "", "utf8mb4 "}) {
    EXPECT_FALSE(AsciiSafeCharset(unsafe)) << unsafe;
  }
}

}  // namespace
}  // namespace dosacor::db
