#include "pkg/sha256/sha256.h"

#include <gtest/gtest.h>

namespace dosacor::sha256 {
namespace {

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Hex(""));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", Hex("abc"));
}

TEST(Sha256Test, PiecesGiveTheDigestOfTheWholeAndTheHasherStartsOver) {
  Hasher hasher;
  hasher.Update("a");
  hasher.Update("");
  hasher.Update("bc");
  EXPECT_EQ(Hex("abc"), hasher.FinishHex());
  EXPECT_EQ(Hex(""), hasher.FinishHex());
}

}  // namespace
}  // namespace dosacor::sha256
