#include "internals/compare/formula_digest.h"

#include <gtest/gtest.h>

namespace dosacor::loader {
namespace {

using Digests = std::vector<FormulaDigest>;

// Spools `before`, merges `after` with it, and gives the tally or the merge's error.
Result<DigestTally> Merged(const Digests& before, const Digests& after, size_t examples = 10) {
  Result<std::unique_ptr<DigestSpool>> spool = DigestSpool::Create();
  if (!spool.ok()) return spool.status();
  for (const FormulaDigest& digest : before) {
    Status added = spool.value()->Add(digest);
    if (!added.ok()) return added;
  }
  Status rewound = spool.value()->Rewind();
  if (!rewound.ok()) return rewound;
  DigestMerge merge(*spool.value(), examples);
  for (const FormulaDigest& digest : after) {
    Status taken = merge.After(digest);
    if (!taken.ok()) return taken;
  }
  return merge.Finish();
}

using Ids = std::vector<std::string>;

TEST(DigestMergeTest, CountsWhatChanged) {
  struct Case {
    const char* name;
    Digests before, after;
    uint64_t formulas_before, formulas_after, both, unchanged;
    Ids added, removed, changed;
  };
  // clang-format off
  const Case cases[] = {
      {"same", {{"a", 2, 10}, {"b", 1, 5}}, {{"a", 2, 10}, {"b", 1, 5}}, 2, 2, 2, 2, {}, {}, {}},
      {"live table empty", {}, {{"a", 2, 10}, {"b", 1, 5}}, 0, 2, 0, 0, {"a", "b"}, {}, {}},
      {"new catalogue empty", {{"a", 2, 10}}, {}, 1, 0, 0, 0, {}, {"a"}, {}},
      {"added, removed and changed around one kept",
       {{"b", 1, 5}, {"c", 2, 7}, {"e", 1, 1}},
       {{"a", 1, 3}, {"c", 2, 8}, {"d", 1, 1}, {"e", 1, 1}},
       3, 4, 2, 1, {"a", "d"}, {"b"}, {"c"}},
      {"a row more, same sum", {{"a", 1, 5}}, {{"a", 2, 5}}, 1, 1, 1, 0, {}, {}, {"a"}},
      {"removed at the end", {{"a", 1, 1}, {"y", 1, 1}, {"z", 1, 1}}, {{"a", 1, 1}},
       3, 1, 1, 1, {}, {"y", "z"}, {}},
      // Byte order: upper case before lower case, a prefix before what extends it.
      {"byte order", {{"B", 1, 1}, {"a", 1, 1}, {"ab", 1, 1}},
       {{"B", 1, 1}, {"a", 1, 2}, {"ab", 1, 1}}, 3, 3, 3, 2, {}, {}, {"a"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Result<DigestTally> merged = Merged(c.before, c.after);
    ASSERT_TRUE(merged.ok()) << c.name << ": " << merged.status().message();
    const DigestTally& t = merged.value();
    EXPECT_EQ(c.formulas_before, t.before) << c.name;
    EXPECT_EQ(c.formulas_after, t.after) << c.name;
    EXPECT_EQ(c.both, t.both) << c.name;
    EXPECT_EQ(c.unchanged, t.unchanged) << c.name;
    EXPECT_EQ(c.added, t.added) << c.name;
    EXPECT_EQ(c.removed, t.removed) << c.name;
    EXPECT_EQ(c.changed, t.changed) << c.name;
  }
}

TEST(DigestMergeTest, RowsWithoutIdAreCountedApartFromFormulas) {
  Result<DigestTally> merged =
      Merged({{"", 4, 99}, {"a", 2, 10}}, {{"", 1, 7}, {"a", 2, 10}, {"b", 3, 1}});
  ASSERT_TRUE(merged.ok()) << merged.status().message();
  const DigestTally& t = merged.value();
  EXPECT_EQ(4u, t.rows_without_id_before);
  EXPECT_EQ(1u, t.rows_without_id_after);
  EXPECT_EQ(6u, t.rows_before);
  EXPECT_EQ(6u, t.rows_after);
  EXPECT_EQ(1u, t.before);
  EXPECT_EQ(2u, t.after);
  EXPECT_EQ(1u, t.unchanged);
  EXPECT_EQ(Ids{"b"}, t.added);
  EXPECT_TRUE(t.changed.empty());
}

TEST(DigestMergeTest, KeepsTheFirstExamplesOnly) {
  Digests before, after;
  for (char id = 'a'; id <= 'z'; ++id) after.push_back({std::string(1, id), 1, 1});
  Result<DigestTally> merged = Merged(before, after, 3);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(26u, merged.value().after);
  EXPECT_EQ((Ids{"a", "b", "c"}), merged.value().added);
}

TEST(DigestMergeTest, RefusesDigestsOutOfOrder) {
  Result<DigestTally> after = Merged({{"a", 1, 1}}, {{"b", 1, 1}, {"a", 1, 1}});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ("a comparação recebeu as fórmulas novas fora da ordem dos ids: \"a\" depois de \"b\"",
            after.status().message());
  Result<DigestTally> before = Merged({{"b", 1, 1}, {"b", 1, 1}}, {{"c", 1, 1}});
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(
      "a comparação recebeu as fórmulas de antes fora da ordem dos ids: \"b\" depois de \"b\"",
      before.status().message());
}

TEST(DigestOfRowTest, TakesTheStatementsColumnsOnly) {
  Result<FormulaDigest> digest = DigestOfRow({"abc", "3", "4294967296"});
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ((FormulaDigest{"abc", 3, 4294967296u}), digest.value());
  const db::Row bad[] = {{std::nullopt, "1", "1"}, {"a", "1"},          {"a", "x", "1"},
                         {"a", "1", ""},          {"a", "-1", "1"},     {"a", "1", "+1"},
                         {"a", "1", "99999999999999999999999"}};
  for (const db::Row& row : bad) EXPECT_FALSE(DigestOfRow(row).ok());
}

}  // namespace
}  // namespace dosacor::loader
