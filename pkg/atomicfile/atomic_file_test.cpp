#include "pkg/atomicfile/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/subprocess.h"

namespace dosacor::atomicfile {
namespace {

namespace fs = std::filesystem;

size_t Entries(const std::string& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReplacementTest, TakesThePlaceOfTheOldFileOnlyWhenCommitted) {
  testing::TempDir dir;
  const std::string path = dir.Write("r.csv", "old\n");
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  {
    std::unique_ptr<Replacement> dropped = std::move(Replacement::Begin(path).value());
    ASSERT_TRUE(dropped->Write(text).ok());
    EXPECT_EQ(2u, Entries(dir.path()));
  }
  EXPECT_EQ("old\n", testing::FileContent(path));
  EXPECT_EQ(1u, Entries(dir.path()));

  std::unique_ptr<Replacement> kept = std::move(Replacement::Begin(path).value());
  for (size_t at = 0; at < text.size(); at += 1000) {
    ASSERT_TRUE(kept->Write(std::string_view(text).substr(at, 1000)).ok());
  }
  ASSERT_TRUE(kept->Commit().ok());
  kept.reset();
  EXPECT_EQ(text, testing::FileContent(path));
  EXPECT_EQ(1u, Entries(dir.path()));
}

}  // namespace
}  // namespace dosacor::atomicfile
