#include "pkg/progress/progress.h"

#include <gtest/gtest.h>

namespace dosacor::progress {
namespace {

using std::chrono::seconds;

TEST(ProgressFormatTest, Bytes) {
  EXPECT_EQ("0 B", FormatBytes(0));
  EXPECT_EQ("1023 B", FormatBytes(1023));
  EXPECT_EQ("1.5 KiB", FormatBytes(1536));
  EXPECT_EQ("12.0 MiB", FormatBytes(12.0 * 1024 * 1024));
  EXPECT_EQ("3.2 GiB", FormatBytes(3.2 * 1024 * 1024 * 1024));
}

TEST(ProgressFormatTest, Durations) {
  EXPECT_EQ("0:00", FormatDuration(seconds(0)));
  EXPECT_EQ("1:05", FormatDuration(seconds(65)));
  EXPECT_EQ("1:02:03", FormatDuration(seconds(3723)));
}

TEST(ProgressFormatTest, StreamLine) {
  const uint64_t mib = 1024 * 1024;
  EXPECT_EQ("\"a.csv\"  10.0 MiB / 40.0 MiB  25%  5.0 MiB/s  restam 0:06",
            StreamLine("a.csv", 10 * mib, 40 * mib, seconds(2), std::nullopt));
  EXPECT_EQ("[2/5] \"b.txt\"  0 B / 1.0 KiB  0%",
            StreamLine("b.txt", 0, 1024, seconds(0), {{2, 5}}));
  EXPECT_EQ("\"c.txt\"  0 B / 0 B", StreamLine("c.txt", 0, 0, seconds(1), std::nullopt));
  // A name cannot move the cursor, clear the screen or end the line.
  EXPECT_EQ("\"a\\x1b[2Jb\\rc\\nd.txt\"  0 B / 0 B",
            StreamLine("a\x1b[2Jb\rc\nd.txt", 0, 0, seconds(0), std::nullopt));
}

}  // namespace
}  // namespace dosacor::progress
