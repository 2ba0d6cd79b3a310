#include "internals/compare/bucket_digest.h"

#include <gtest/gtest.h>

namespace dosacor::compare {
namespace {

BucketDigest Digest(std::string bucket, uint64_t rows, uint64_t sum, uint64_t formulas = 1,
                    uint64_t blank = 0) {
  return {std::move(bucket), rows, formulas, blank, sum, sum * 7};
}

using Digests = std::vector<BucketDigest>;

// Spools `before`, merges `after` with it, and gives the tally and the buckets each side showed.
struct Merged {
  BucketTally tally;
  std::vector<std::string> seen_before, seen_after;
};
Result<Merged> Merge(const Digests& before, const Digests& after, size_t limit = 10) {
  Result<std::unique_ptr<BucketSpool>> spool = BucketSpool::Create();
  if (!spool.ok()) return spool.status();
  for (const BucketDigest& digest : before) {
    Status added = spool.value()->Add(digest);
    if (!added.ok()) return added;
  }
  Status rewound = spool.value()->Rewind();
  if (!rewound.ok()) return rewound;
  Merged merged;
  BucketMerge merge(*spool.value(), limit);
  merge.OnEach([&](const BucketDigest& d) { merged.seen_before.push_back(d.bucket); },
               [&](const BucketDigest& d) { merged.seen_after.push_back(d.bucket); });
  for (const BucketDigest& digest : after) {
    Status taken = merge.After(digest);
    if (!taken.ok()) return taken;
  }
  Result<BucketTally> tally = merge.Finish();
  if (!tally.ok()) return tally.status();
  merged.tally = tally.value();
  return merged;
}

TEST(BucketMergeTest, SameBucketsCountAndTheOthersAreListedInOrder) {
  const Digests before = {Digest("", 3, 10), Digest("00aa", 4, 11, 2, 1), Digest("0b11", 2, 12),
                          Digest("7f00", 5, 13, 2), Digest("ffff", 1, 14)};
  const Digests after = {Digest("", 3, 10),        Digest("00aa", 4, 11, 2, 1),
                         Digest("0b11", 2, 99),    Digest("3c00", 6, 15),
                         Digest("7f00", 5, 13, 2), Digest(std::string("\xFF\xFF", 2), 1, 1)};
  Result<Merged> merged = Merge(before, after);
  ASSERT_TRUE(merged.ok()) << merged.status().message();
  const BucketTally& t = merged.value().tally;
  EXPECT_EQ((std::vector<std::string>{"0b11", "3c00", "ffff", std::string("\xFF\xFF", 2)}),
            t.differing);
  EXPECT_FALSE(t.too_many);
  EXPECT_EQ(4u, t.same_formulas);  // "" holds rows without an id, no formula
  EXPECT_EQ(1u, t.same_blank);
  EXPECT_EQ(12u, t.same_rows);
  EXPECT_EQ(3u, t.same_rows_without_id);
  EXPECT_EQ(15u, t.rows_before);
  EXPECT_EQ(21u, t.rows_after);
  EXPECT_EQ(5u, merged.value().seen_before.size());
  EXPECT_EQ(6u, merged.value().seen_after.size());
}

TEST(BucketMergeTest, ADifferenceInAnyOfTheSumsOrTheRowsCounts) {
  const BucketDigest base = Digest("abcd", 4, 100);
  BucketDigest rows = base, sum = base, sum_c = base, formulas = base;
  rows.rows = 5;
  sum.sum = 101;
  sum_c.sum_c = 1;
  formulas.formulas = 3;  // follows from the rows: never a difference by itself
  const std::pair<BucketDigest, bool> cases[] = {
      {rows, true}, {sum, true}, {sum_c, true}, {formulas, false}, {base, false}};
  for (const auto& [after, differs] : cases) {
    Result<Merged> merged = Merge({base}, {after});
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(differs, !merged.value().tally.differing.empty());
  }
}

TEST(BucketMergeTest, BeyondTheLimitNoBucketIsListed) {
  Digests before, after;
  for (int n = 10; n < 15; ++n) before.push_back(Digest(std::to_string(n), 1, n));
  for (int n = 10; n < 15; ++n) after.push_back(Digest(std::to_string(n), 1, n + 1));
  Result<Merged> at = Merge(before, after, 5);
  ASSERT_TRUE(at.ok());
  EXPECT_FALSE(at.value().tally.too_many);
  EXPECT_EQ(5u, at.value().tally.differing.size());
  Result<Merged> beyond = Merge(before, after, 4);
  ASSERT_TRUE(beyond.ok());
  EXPECT_TRUE(beyond.value().tally.too_many);
  EXPECT_TRUE(beyond.value().tally.differing.empty());
  EXPECT_EQ(0u, beyond.value().tally.same_rows);
}

TEST(BucketMergeTest, BucketsOutOfOrderAreAnError) {
  const std::pair<Digests, Digests> cases[] = {
      {{Digest("b", 1, 1), Digest("a", 1, 1)}, {}},
      {{}, {Digest("b", 1, 1), Digest("a", 1, 1)}},
      {{}, {Digest("a", 1, 1), Digest("a", 1, 1)}},
  };
  for (const auto& [before, after] : cases) {
    Result<Merged> merged = Merge(before, after);
    ASSERT_FALSE(merged.ok());
    EXPECT_NE(std::string::npos, merged.status().message().find("fora de ordem"));
  }
}

TEST(BucketOfTest, TakesOnlyARowOfItsShape) {
  using R = db::Row;
  Result<BucketDigest> good = BucketOf(R{"00ff", "3", "2", "0", "4294967295", "7"});
  ASSERT_TRUE(good.ok());
  EXPECT_EQ("00ff", good.value().bucket);
  EXPECT_EQ(4294967295u, good.value().sum);
  const R bad[] = {
      R{"00ff", "3", "2", "0", "1"},             // a column short
      R{std::nullopt, "3", "2", "0", "1", "1"},  // no bucket
      R{"00fff", "3", "2", "0", "1", "1"},       // longer than a bucket
      R{"00ff", "3", "2", "0", "abc", "1"},      // not a number
      R{"00ff", "-3", "2", "0", "1", "1"},
  };
  for (const R& row : bad) EXPECT_FALSE(BucketOf(row).ok());
}

TEST(InBucketsTest, NamesEachBucketByItsBytes) {
  EXPECT_EQ("LEFT(CAST(IFNULL(id, '') AS BINARY), 4) IN (X'', X'30306666', X'27FF')",
            InBuckets({"", "00ff", std::string("'\xFF", 2)}));
}

}  // namespace
}  // namespace dosacor::compare
