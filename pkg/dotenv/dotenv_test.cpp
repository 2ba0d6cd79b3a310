#include "pkg/dotenv/dotenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace dosacor::dotenv {
namespace {

// Puts the named variables back as they were when the test started.
class SavedEnv {
 public:
  explicit SavedEnv(std::vector<std::string> names) {
    for (std::string& name : names) {
      const char* value = std::getenv(name.c_str());
      saved_.push_back({std::move(name), value ? std::optional<std::string>(value) : std::nullopt});
    }
  }
  ~SavedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string ValueOf(const Entries& entries, const std::string& name) {
  for (const auto& [n, v] : entries) {
    if (n == name) return v;
  }
  return "<missing>";
}

TEST(DotenvParseTest, ValueForms) {
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {"DB_NAME=loja", "loja"},
      {"  DB_NAME = loja", "loja"},
      {"DB_NAME=loja#1", "loja"},
      {R"(DB_NAME="loja#1")", "loja#1"},
      {R"(DB_NAME=" loja ")", " loja "},
      {"DB_NAME=a=b", "a=b"},
      {R"(DB_NAME=loja # "x")", "x"},
      {R"(DB_NAME="")", ""},
      {"DB_NAME=", ""},
      {"DB_NAME=# note", ""},
      {R"(DB_NAME=")", ""},
  };
  for (const Case& c : cases) {
    Result<Entries> got = Parse(c.line + "\n");
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.status().message();
    EXPECT_EQ((Entries{{"DB_NAME", c.want}}), got.value()) << c.line;
  }
}

TEST(DotenvParseTest, MoreValueForms) {
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      {R"(DB_NAME=pre"in side"post)", "in side"},
      {R"(DB_NAME=# "x" y)", "x"},
      {R"(DB_NAME="a\nb")", R"(a\nb)"},
      {R"(DB_NAME=a"b)", R"(a"b)"},
      {"DB_NAME=\u00a0loja\u3000", "loja"},
      {"DB_NAME=loja\r", "loja"},
      {"DB_NAME=\"loja\"\r", "loja"},
      {"DB_NAME=loja", "loja"},  // the last line needs no line feed
  };
  for (const Case& c : cases) {
    Result<Entries> got = Parse(c.line);
    ASSERT_TRUE(got.ok()) << c.line << ": " << got.status().message();
    EXPECT_EQ((Entries{{"DB_NAME", c.want}}), got.value()) << c.line;
  }
}

TEST(DotenvParseTest, SkipsEmptyAndCommentLines) {
  const std::string content =
      "\n"
      "# comment\n"
      "   # indented comment\n"
      "\t\f\r#comment after tab, form feed and carriage return\n"
      "\"# a quote before the hash\n"
      "  \"#also\n"
      "A=1\n"
      "\n";
  Result<Entries> got = Parse(content);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ((Entries{{"A", "1"}}), got.value());
}

TEST(DotenvParseTest, NamesAreTrimmedButNotChecked) {
  Result<Entries> got = Parse(" = empty name\nTWO WORDS = x\n\u00a0N\u00a0=y\n");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ((Entries{{"", "empty name"}, {"TWO WORDS", "x"}, {"N", "y"}}), got.value());
}

TEST(DotenvParseTest, LaterLineReplacesEarlierInPlace) {
  Result<Entries> got = Parse("A=1\nB=2\nA=3\n");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ((Entries{{"A", "3"}, {"B", "2"}}), got.value());
}

TEST(DotenvParseTest, CarriageReturnsLeaveNamesAndValues) {
  Result<Entries> got = Parse("DB_DRIVER=mysql\r\nDB_NAME = loja \r\n");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ((Entries{{"DB_DRIVER", "mysql"}, {"DB_NAME", "loja"}}), got.value());
}

TEST(DotenvParseTest, ByteOrderMarkStaysInTheFirstName) {
  Result<Entries> got = Parse(
      "\xef\xbb\xbf"
      "DB_DRIVER=mysql\n");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ((Entries{{"\xef\xbb\xbf"
                      "DB_DRIVER",
                      "mysql"}}),
            got.value());
}

TEST(DotenvParseTest, LineWithoutEqualsFails) {
  const std::string contents[] = {
      "A=1\nB\n",
      "A=1\r\n\r\nB=2\r\n",  // the blank line still holds its carriage return
      "A=1\n   \nB=2\n",
      "A=1\n\u00a0\n",
      "\xef\xbb\xbf# comment no more\nA=1\n",
      "\v#vertical tab does not lead a comment\n",
  };
  for (const std::string& content : contents) {
    Result<Entries> got = Parse(content);
    ASSERT_FALSE(got.ok()) << content;
    EXPECT_EQ("failed to parse line, expected 2 parts got 1", got.status().message()) << content;
  }
}

TEST(DotenvReadFileTest, ReadsTheFile) {
  testing::TempDir dir;
  std::string path = dir.Write("app.env", "DB_USER=ana\nDB_PASS=\"s#1\"\n");
  Result<Entries> got = ReadFile(path);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ("ana", ValueOf(got.value(), "DB_USER"));
  EXPECT_EQ("s#1", ValueOf(got.value(), "DB_PASS"));
}

TEST(DotenvReadFileTest, ReportsTheFileSystemError) {
  testing::TempDir dir;
  std::string missing = dir.path() + "/.env";
  EXPECT_EQ("open " + missing + ": no such file or directory",
            ReadFile(missing).status().message());
  EXPECT_EQ("read " + dir.path() + ": is a directory", ReadFile(dir.path()).status().message());
}

TEST(DotenvReadFileTest, WrapsTheParseError) {
  testing::TempDir dir;
  std::string path = dir.Write(".env", "DB_USER=ana\nDB_PASS\n");
  EXPECT_EQ("failed to parse file at " + path + ": failed to parse line, expected 2 parts got 1",
            ReadFile(path).status().message());
}

TEST(DotenvApplyTest, KeepsNonEmptyValuesAndFillsTheRest) {
  SavedEnv saved({"DOSACOR_DOTENV_SET", "DOSACOR_DOTENV_EMPTY", "DOSACOR_DOTENV_UNSET",
                  "DOSACOR_DOTENV_BLANK"});
  ::setenv("DOSACOR_DOTENV_SET", "from env", 1);
  ::setenv("DOSACOR_DOTENV_EMPTY", "", 1);
  ::unsetenv("DOSACOR_DOTENV_UNSET");
  ::unsetenv("DOSACOR_DOTENV_BLANK");
  Status status = Apply({{"DOSACOR_DOTENV_SET", "from file"},
                         {"DOSACOR_DOTENV_EMPTY", "filled"},
                         {"DOSACOR_DOTENV_UNSET", "new"},
                         {"DOSACOR_DOTENV_BLANK", ""}});
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_STREQ("from env", std::getenv("DOSACOR_DOTENV_SET"));
  EXPECT_STREQ("filled", std::getenv("DOSACOR_DOTENV_EMPTY"));
  EXPECT_STREQ("new", std::getenv("DOSACOR_DOTENV_UNSET"));
  EXPECT_STREQ("", std::getenv("DOSACOR_DOTENV_BLANK"));
}

TEST(DotenvApplyTest, ReportsRefusedNamesAfterSettingTheRest) {
  SavedEnv saved({"DOSACOR_DOTENV_OK", "DOSACOR_DOTENV_NUL", "DOSACOR_DOTENV_LAST", "BAD"});
  ::unsetenv("DOSACOR_DOTENV_OK");
  ::unsetenv("DOSACOR_DOTENV_LAST");
  Status status = Apply({{"DOSACOR_DOTENV_OK", "1"},
                         {"BAD=NAME", "x"},
                         {"DOSACOR_DOTENV_NUL", std::string("a\0b", 3)},
                         {"", "y"},
                         {"DOSACOR_DOTENV_LAST", "2"}});
  EXPECT_EQ("failed to set the following environment variables: BAD=NAME DOSACOR_DOTENV_NUL ",
            status.message());
  EXPECT_STREQ("1", std::getenv("DOSACOR_DOTENV_OK"));
  EXPECT_STREQ("2", std::getenv("DOSACOR_DOTENV_LAST"));
  EXPECT_EQ(nullptr, std::getenv("BAD"));
}

TEST(DotenvLoadTest, ReadsThenApplies) {
  SavedEnv saved({"DOSACOR_DOTENV_LOADED"});
  ::unsetenv("DOSACOR_DOTENV_LOADED");
  testing::TempDir dir;
  ASSERT_TRUE(Load(dir.Write(".env", "DOSACOR_DOTENV_LOADED=yes\r\n")).ok());
  EXPECT_STREQ("yes", std::getenv("DOSACOR_DOTENV_LOADED"));
  EXPECT_EQ("open " + dir.path() + "/none: no such file or directory",
            Load(dir.path() + "/none").message());
}

}  // namespace
}  // namespace dosacor::dotenv
