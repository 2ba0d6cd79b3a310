#include "pkg/config/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "testing/subprocess.h"

namespace dosacor::config {
namespace {

constexpr uid_t kNobody = 65534;

std::string Me() { return ::geteuid() == 0 ? "root" : std::to_string(::geteuid()); }

// Each case builds its settings file "<dir>/conf/.env" (or what stands there) from a fresh folder
// and then reads it.
struct Case {
  const char* name;
  std::function<void(const std::string& dir, const std::string& env)> make;
  std::string error;    // with <dir> for the folder; empty for a file read
  std::string warning;  // for a file read
};

class ReadSettingsFileTest : public ::testing::Test {
 protected:
  static std::string Fill(std::string text, const std::string& dir) {
    for (size_t at; (at = text.find("<dir>")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
  }
};

void Plain(const std::string& env, mode_t mode) {
  std::filesystem::create_directories(std::filesystem::path(env).parent_path());
  FILE* file = std::fopen(env.c_str(), "w");
  std::fputs("DB_DRIVER=mysql\n", file);
  std::fclose(file);
  ASSERT_EQ(0, ::chmod(env.c_str(), mode));
}

TEST_F(ReadSettingsFileTest, OnlyTheUsersOwnFileIsRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string me = Me();
  const Case cases[] = {
      {"private", [](auto&, auto& env) { Plain(env, 0600); }, "", ""},
      {"readable by others",
       [](auto&, auto& env) { Plain(env, 0644); },
       "",
       "<dir>/conf/.env pode ser lido por outros usuários (modo 0644); use chmod 600 "
       "<dir>/conf/.env"},
      {"writable by others",
       [](auto&, auto& env) { Plain(env, 0602); },
       "<dir>/conf/.env pode ser alterado por outros usuários (modo 0602); use chmod 600 "
       "<dir>/conf/.env",
       ""},
      {"writable by its group",
       [](auto&, auto& env) { Plain(env, 0620); },
       "<dir>/conf/.env pode ser alterado por outros usuários (modo 0620); use chmod 600 "
       "<dir>/conf/.env",
       ""},
      {"another user's",
       [](auto&, auto& env) {
         Plain(env, 0600);
         ASSERT_EQ(0, ::chown(env.c_str(), kNobody, kNobody));
       },
       "<dir>/conf/.env pertence a outro usuário (nobody); use chown " + me + " <dir>/conf/.env",
       ""},
      {"in a folder others may write",
       [](auto& dir, auto& env) {
         Plain(env, 0600);
         ASSERT_EQ(0, ::chmod((dir + "/conf").c_str(), 0777));
       },
       "a pasta <dir>/conf de <dir>/conf/.env pode ser alterada por outros usuários (modo 0777); "
       "use chmod go-w <dir>/conf",
       ""},
      {"in a shared folder with the sticky bit",
       [](auto& dir, auto& env) {
         Plain(env, 0600);
         ASSERT_EQ(0, ::chmod((dir + "/conf").c_str(), 01777));
       },
       "", ""},
      {"in another user's folder",
       [](auto& dir, auto& env) {
         Plain(env, 0600);
         ASSERT_EQ(0, ::chown((dir + "/conf").c_str(), kNobody, kNobody));
       },
       "a pasta <dir>/conf de <dir>/conf/.env pertence a outro usuário (nobody); mova "
       "<dir>/conf/.env para uma pasta sua",
       ""},
      {"a link to a file in a folder others may write",
       [](auto& dir, auto& env) {
         Plain(dir + "/open/real.env", 0600);
         ASSERT_EQ(0, ::chmod((dir + "/open").c_str(), 0777));
         std::filesystem::create_directories(dir + "/conf");
         std::filesystem::create_symlink(dir + "/open/real.env", env);
       },
       "a pasta <dir>/open de <dir>/conf/.env pode ser alterada por outros usuários (modo 0777); "
       "use chmod go-w <dir>/open",
       ""},
      {"a FIFO",
       [](auto& dir, auto& env) {
         std::filesystem::create_directories(dir + "/conf");
         ASSERT_EQ(0, ::mkfifo(env.c_str(), 0600));
       },
       "<dir>/conf/.env não é um arquivo comum; use um arquivo comum, com chmod 600 "
       "<dir>/conf/.env",
       ""},
      {"a link to /dev/zero",
       [](auto& dir, auto& env) {
         std::filesystem::create_directories(dir + "/conf");
         std::filesystem::create_symlink("/dev/zero", env);
       },
       "<dir>/conf/.env não é um arquivo comum; use um arquivo comum, com chmod 600 "
       "<dir>/conf/.env",
       ""},
      {"over 1 MiB",
       [](auto&, auto& env) {
         Plain(env, 0600);
         std::filesystem::resize_file(env, kMostSettingsBytes + 1);
       },
       "<dir>/conf/.env tem mais de 1 MiB; não parece um arquivo de configurações", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string env = dir.path() + "/conf/.env";
    c.make(dir.path(), env);
    Result<SettingsFile> read = ReadSettingsFile(env);
    if (c.error.empty()) {
      ASSERT_TRUE(read.ok()) << read.status().message();
      EXPECT_EQ("DB_DRIVER=mysql\n", read.value().content);
      EXPECT_EQ(Fill(c.warning, dir.path()), read.value().warning);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(Fill(c.error, dir.path()), read.status().message());
    }
  }
}

TEST_F(ReadSettingsFileTest, ARelativeNameIsCheckedWhereItLeads) {
  testing::TempDir dir;
  Plain(dir.path() + "/.env", 0600);
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0757));
  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, ::chdir(dir.path().c_str()));
  Result<SettingsFile> read = ReadSettingsFile(".env");
  ASSERT_EQ(0, ::chdir(cwd));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ("a pasta " + dir.path() +
                " de .env pode ser alterada por outros usuários (modo 0757); use chmod go-w " +
                dir.path(),
            read.status().message());
}

TEST_F(ReadSettingsFileTest, LoadingSetsTheEntries) {
  testing::TempDir dir;
  std::string env = dir.Write(".env", "DOSACOR_SETTINGS_TEST=sim\n");
  ::unsetenv("DOSACOR_SETTINGS_TEST");
  std::string warning = "old";
  ASSERT_TRUE(LoadSettingsFile(env, &warning).ok());
  EXPECT_EQ("", warning);
  EXPECT_STREQ("sim", std::getenv("DOSACOR_SETTINGS_TEST"));
  ::unsetenv("DOSACOR_SETTINGS_TEST");

  dir.Write(".env", "no equals sign\n");
  EXPECT_EQ("failed to parse file at " + env + ": failed to parse line, expected 2 parts got 1",
            LoadSettingsFile(env, &warning).message());
}

}  // namespace
}  // namespace dosacor::config
