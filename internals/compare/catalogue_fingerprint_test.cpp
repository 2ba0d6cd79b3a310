#include "internals/compare/catalogue_fingerprint.h"

#include <gtest/gtest.h>

#include "pkg/sha256/sha256.h"

namespace dosacor::compare {
namespace {

std::string Sha256(const std::string& text) {
  sha256::Hasher hasher;
  hasher.Update(text);
  return hasher.FinishHex();
}

BucketDigest Digest(std::string bucket, uint64_t rows, uint64_t sum, uint64_t sum_c) {
  return {.bucket = std::move(bucket), .rows = rows, .formulas = 7, .sum = sum, .sum_c = sum_c};
}

// The form the header gives: the totals of the buckets, whatever their order, the counts of
// formulas aside.
TEST(CatalogueFingerprintTest, HashesTheTotalsOfItsBuckets) {
  CatalogueFingerprint fingerprint;
  fingerprint.Add(Digest("ab", 2, 4000000000, 10));
  fingerprint.Add(Digest("", 1, 3000000000, 5));
  const std::string first = fingerprint.Finish();
  EXPECT_EQ(Sha256("dosacor-totais-1 3 7000000000 15\n"), first);
  fingerprint.Add(Digest("", 1, 3000000000, 5));
  fingerprint.Add(Digest("ab", 2, 4000000000, 10));
  EXPECT_EQ(first, fingerprint.Finish());
  EXPECT_EQ(Sha256("dosacor-totais-1 0 0 0\n"), fingerprint.Finish());
}

}  // namespace
}  // namespace dosacor::compare
