/*
 * Checks that warnings survive the trip through the spool unchanged and come back in both orders:
 * as added, and merged by source and line. The last test adds enough records to force writes to
 * disk in the middle of a batch and a merge of many runs.
 */
#include "internals/report/warning_spool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dosacor::report {
namespace {

// A warning covering a single line; messages serve as labels, so the expected orders below can be
// read as lists of text.
SpooledWarning W(uint32_t source, std::optional<uint64_t> line, std::string message,
                 bool forming = false) {
  return {source, forming, line, 1, {"Warning", 1265, std::move(message)}};
}

std::vector<std::string> Messages(const WarningSpool& spool, bool by_line) {
  std::vector<std::string> seen;
  auto take = [&](const SpooledWarning& w) {
    seen.push_back(w.warning.message);
    return Status();
  };
  EXPECT_TRUE((by_line ? spool.ForEachByLine(take) : spool.ForEach(take)).ok());
  return seen;
}

TEST(WarningSpoolTest, GivesBackEveryWarningWhole) {
  WarningSpool spool;
  // Reading before anything was added is valid and yields nothing.
  EXPECT_EQ(std::vector<std::string>{}, Messages(spool, false));
  // The explicit length of 5 keeps the NUL inside the message, showing that records go by stored
  // lengths and not by terminators.
  SpooledWarning odd{7, true, 42, 3, {"Note", 1366, std::string("a\0b\n\xff", 5)}};
  ASSERT_TRUE(spool.Add({odd, W(1, std::nullopt, "")}).ok());
  std::vector<SpooledWarning> all;
  ASSERT_TRUE(spool.ForEach([&](const SpooledWarning& w) {
                     all.push_back(w);
                     return Status();
                   }).ok());
  EXPECT_EQ((std::vector<SpooledWarning>{odd, W(1, std::nullopt, "")}), all);
  EXPECT_EQ(2u, spool.size());
}

// Batches of a file may come out of order (parts loaded side by side) and a statement's batch may
// mix files: the rejects still go by file, in the order of each file's first located warning, then
// by line, the warnings of one line in the order added.
TEST(WarningSpoolTest, ByLineMergesTheBatchesOfEachSource) {
  WarningSpool spool;
  // Source 3 has no line and so takes no rank; b9 makes source 2 the first in line order, ahead of
  // source 1.
  ASSERT_TRUE(spool.Add({W(3, std::nullopt, "no line"), W(2, 9, "b9")}).ok());
  ASSERT_TRUE(spool.Add({W(1, 5, "a5"), W(1, 7, "a7"), W(1, 7, "a7 again")}).ok());
  ASSERT_TRUE(spool.Add({W(1, 2, "a2"), W(1, 7, "a7 later")}).ok());
  // One batch that becomes two runs: b1 for source 2, then a1 and a6 for source 1, sorted although
  // they were added the other way round.
  ASSERT_TRUE(spool.Add({W(1, 6, "a6 formed", true), W(2, 1, "b1 formed", true),
                         W(1, 1, "a1 formed", true), W(3, std::nullopt, "formed, no line", true)})
                  .ok());
  // The three 7s test the tie: two from one run, then one from a later run.
  EXPECT_EQ((std::vector<std::string>{"b1 formed", "b9", "a1 formed", "a2", "a5", "a6 formed",
                                      "a7", "a7 again", "a7 later"}),
            Messages(spool, true));
  EXPECT_EQ((std::vector<std::string>{"no line", "b9", "a5", "a7", "a7 again", "a2", "a7 later",
                                      "a6 formed", "b1 formed", "a1 formed", "formed, no line"}),
            Messages(spool, false));
}

TEST(WarningSpoolTest, ManyWarningsLeaveMemoryAlone) {
  WarningSpool spool;
  for (uint64_t batch = 0; batch < 20; ++batch) {
    std::vector<SpooledWarning> warnings;
    for (uint64_t line = 1; line <= 10000; ++line) {
      warnings.push_back(W(static_cast<uint32_t>(batch % 2), line, std::to_string(batch)));
    }
    ASSERT_TRUE(spool.Add(std::move(warnings)).ok());
  }
  uint64_t seen = 0, last_source = 0, last_line = 0;
  bool ordered = true;
  ASSERT_TRUE(spool.ForEachByLine([&](const SpooledWarning& w) {
                     // A line may repeat, as ten runs share it, but must not go back within a
                     // source.
                     ordered &= w.source > last_source ||
                                (w.source == last_source && *w.line >= last_line);
                     last_source = w.source;
                     last_line = *w.line;
                     ++seen;
                     return Status();
                   }).ok());
  EXPECT_EQ(200000u, seen);
  EXPECT_TRUE(ordered);
}

}  // namespace
}  // namespace dosacor::report
