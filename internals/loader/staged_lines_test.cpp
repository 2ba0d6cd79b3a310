#include "internals/loader/staged_lines.h"

#include <gtest/gtest.h>

#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

TEST(StagedLinesTest, FindsEachRowsFileAndLines) {
  testing::TempDir dir;
  StagedLines staged;
  // a.txt: three records, the second on two lines; b.txt: none; c.txt: two.
  staged.Add("a.txt", 3, LookAt(dir.Write("a.txt", "h\nr1\nr2\\\nmore\nr3\n"), false));
  staged.Add("b.txt", 0, LookAt(dir.Write("b.txt", "h\n"), false));
  staged.Add("c.txt", 2, LookAt(dir.Write("c.txt", "h\r\ns1\r\ns2\r\n"), false));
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
