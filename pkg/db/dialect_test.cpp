/*
 * Checks which version texts Dialect::Of accepts, the exact message for those it refuses, and some
 * of the forms that differ between the two kinds.
 */
#include "pkg/db/dialect.h"

#include <gtest/gtest.h>

namespace dosacor::db {
namespace {

TEST(DialectTest, ReadsTheKindAndVersionOfTheGreeting) {
  struct Case {
    const char* version;
    const char* name;
    bool md5;
  };
  // "5.5.5-10.6.18-MariaDB" must lose its prefix, or it would read as 5.5.5 and be refused.
  // "9.7.4-2" is read up to the dash, and its major of 9 is what turns MD5 off.
  const Case cases[] = {
      {"10.11.6-MariaDB-0+deb12u1", "MariaDB 10.11.6", true},
      {"5.5.5-10.6.18-MariaDB", "MariaDB 10.6.18", true},
      {"11.4.2-MariaDB-log", "MariaDB 11.4.2", true},
      {"8.4.3", "MySQL 8.4.3", true},
      {"9.7.4-2", "MySQL 9.7.4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Result<Dialect> dialect = Dialect::Of(c.version);
    ASSERT_TRUE(dialect.ok()) << dialect.status().message();
    EXPECT_EQ(c.name, dialect.value().name());
    EXPECT_EQ(c.md5, dialect.value().has_md5());
  }
}

TEST(DialectTest, RefusesServersTooOldOrUnknown) {
  // The first two fail on the minor number, "5.7.44-log" on the major, and the last two because no
  // number can be read. A text without "MariaDB" in it is reported as MySQL.
  const std::pair<const char*, const char*> cases[] = {
      {"10.5.9-MariaDB", "MariaDB \"10.5.9-MariaDB\""},
      {"8.0.36", "MySQL \"8.0.36\""},
      {"5.7.44-log", "MySQL \"5.7.44-log\""},
      {"impostor", "MySQL \"impostor\""},
      {"", "MySQL \"\""},
  };
  for (const auto& [version, named] : cases) {
    Result<Dialect> dialect = Dialect::Of(version);
    ASSERT_FALSE(dialect.ok()) << version;
    EXPECT_EQ(std::string("o servidor de banco de dados é ") + named +
                  "; o dosacor precisa de MariaDB 10.6 ou mais novo, ou de MySQL 8.4 ou mais novo",
              dialect.status().message());
  }
}

TEST(DialectTest, StatementFormsFollowTheKind) {
  const Dialect mariadb = Dialect::Of("10.11.6-MariaDB").value();
  const Dialect mysql = Dialect::Of("9.7.4").value();
  EXPECT_EQ("o direito SET USER (nem SUPER)", mariadb.set_definer_rights_named());
  EXPECT_EQ(2u, mysql.set_definer_rights().size());
  EXPECT_EQ("IGNORED", mariadb.hidden_key_attribute());
  EXPECT_EQ("INVISIBLE", mysql.hidden_key_attribute());
}

}  // namespace
}  // namespace dosacor::db
