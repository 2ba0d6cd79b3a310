/*
 * Runs TempFile against folders chosen through TMPDIR: one full cycle of writing, rewinding and
 * reading, and one failed open.
 */
#include "pkg/tempfile/temp_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "testing/subprocess.h"

namespace dosacor::tempfile {
namespace {

// Points TMPDIR at `folder` while it lives.
class TmpdirSetting {
 public:
  explicit TmpdirSetting(const std::string& folder) {
    // The value is copied because setenv may invalidate the pointer getenv returned.
    if (const char* was = std::getenv("TMPDIR")) was_ = was;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TmpdirSetting() {
    if (was_) {
      ::setenv("TMPDIR", was_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Without a value TMPDIR was unset, which the destructor must tell from set but empty.
  std::optional<std::string> was_;
};

TEST(TempFileTest, GivesBackWhatWasWrittenAndLeavesNoName) {
  testing::TempDir dir;
  TmpdirSetting tmpdir(dir.path());
  Result<std::unique_ptr<TempFile>> made = TempFile::Create();
  ASSERT_TRUE(made.ok()) << made.status().message();
  TempFile& file = *made.value();
  // Checked while the file is still open, when a leftover name would show.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  // Larger than a usual stdio buffer, so bytes reach the file before Rewind flushes the rest.
  const std::string big(200000, 'x');
  ASSERT_TRUE(file.Write("abcd").ok());
  ASSERT_TRUE(file.Write(big).ok());
  ASSERT_TRUE(file.Write("ef").ok());
  ASSERT_TRUE(file.Rewind().ok());
  char four[4];
  ASSERT_TRUE(file.Read(four, 4).value());
  EXPECT_EQ("abcd", std::string(four, 4));
  std::string back(big.size(), '\0');
  ASSERT_TRUE(file.Read(back.data(), back.size()).value());
  EXPECT_EQ(big, back);
  // Two bytes are left: a record of four is cut short, after which the file has ended.
  Result<bool> cut = file.Read(four, 4);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ("read " + dir.path() + ": the file ended within a record", cut.status().message());
  // The failed read consumed the last two bytes, so this one gets none and reports a plain end.
  EXPECT_FALSE(file.Read(four, 4).value());
}

TEST(TempFileTest, AFolderThatIsNotThereIsTheSystemsError) {
  TmpdirSetting tmpdir("/nonexistent-dosacor");
  Result<std::unique_ptr<TempFile>> made = TempFile::Create();
  ASSERT_FALSE(made.ok());
  // ENOENT does not start the mkostemp fallback, so the reason is that of the first open.
  EXPECT_EQ("open /nonexistent-dosacor: no such file or directory", made.status().message());
}

}  // namespace
}  // namespace dosacor::tempfile
