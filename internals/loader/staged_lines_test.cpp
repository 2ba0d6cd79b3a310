#include "internals/loader/staged_lines.h"

#include <gtest/gtest.h>

#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

TEST(StagedLinesTest, FindsEachRowsFileAndLines) {
  testing::TempDir dir;
  StagedLines staged;
  auto look = [&](const std::string& name, const std::string& content) {
    return LookAt(openfile::File::Open(dir.Write(name, content)), false);
  };
  // a.txt: three records, the second on two lines; b.txt: none; c.txt: two.
  staged.Add("a.txt", 3, look("a.txt", "h\nr1\nr2\\\nmore\nr3\n"));
  staged.Add("b.txt", 0, look("b.txt", "h\n"));
  staged.Add("c.txt", 2, look("c.txt", "h\r\ns1\r\ns2\r\n"));
  struct Case {
    uint64_t row;
    std::string path;
    textscan::Lines lines;
  };
  const Case cases[] = {
      {1, "a.txt", {2, 1}}, {2, "a.txt", {3, 2}}, {3, "a.txt", {5, 1}},
      {4, "c.txt", {2, 1}}, {5, "c.txt", {3, 1}},
  };
  for (const Case& c : cases) {
    std::optional<StagedOrigin> origin = staged.Of(c.row);
    ASSERT_TRUE(origin) << c.row;
    EXPECT_EQ(c.path, origin->path) << c.row;
    EXPECT_EQ(c.lines, origin->lines) << c.row;
  }
  EXPECT_FALSE(staged.Of(0));
  EXPECT_FALSE(staged.Of(6));
  staged.Interleaved();
  EXPECT_FALSE(staged.Of(1));
}

}  // namespace
}  // namespace dosacor::loader
