/*
 * Checks on three real files that table rows map back to the right file and lines, and that rows
 * outside the table or in an interleaved one have no origin.
 */
#include "internals/brands/coral/staged_lines.h"

#include <gtest/gtest.h>

#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

TEST(StagedLinesTest, FindsEachRowsFileAndLines) {
  testing::TempDir dir;
  // a.txt: three records, the second on two lines; b.txt: none; c.txt: two.
  const openfile::File files[] = {
      openfile::File::Open(dir.Write("a.txt", "h\nr1\nr2\\\nmore\nr3\n")),
      openfile::File::Open(dir.Write("b.txt", "h\n")),
      openfile::File::Open(dir.Write("c.txt", "h\r\ns1\r\ns2\r\n")),
  };
  const uint64_t rows[] = {3, 0, 2};
  StagedLines staged;
  for (size_t i = 0; i < 3; ++i) staged.Add(files[i], rows[i], load::LookAt(files[i], false));
  struct Case {
    uint64_t row;
    size_t file;
    textscan::Lines lines;
  };
  const Case cases[] = {
      {1, 0, {2, 1}}, {2, 0, {3, 2}}, {3, 0, {5, 1}}, {4, 2, {2, 1}}, {5, 2, {3, 1}},
  };
  for (const Case& c : cases) {
    std::optional<StagedOrigin> origin = staged.Of(c.row);
    ASSERT_TRUE(origin) << c.row;
    EXPECT_EQ(files[c.file].path(), origin->path) << c.row;
    EXPECT_EQ(files[c.file].identity().inode, origin->file.inode) << c.row;
    EXPECT_EQ(c.lines, origin->lines) << c.row;
  }
  EXPECT_FALSE(staged.Of(0));
  EXPECT_FALSE(staged.Of(6));
  staged.Interleaved();
  EXPECT_FALSE(staged.Of(1));
}

}  // namespace
}  // namespace dosacor::loader
