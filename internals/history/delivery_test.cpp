#include "internals/history/delivery.h"

#include <gtest/gtest.h>

#include "internals/brands/registry.h"
#include "pkg/sha256/sha256.h"

namespace dosacor::history {
namespace {

TEST(DeliveryTest, NamesFilesRelativeToTheDelivery) {
  std::unique_ptr<loader::Loader> coral = std::move(loader::Get("coral").value());
  std::unique_ptr<loader::Loader> iquine = std::move(loader::Get("iquine").value());
  struct Case {
    const loader::Loader* brand;
    std::string input, path, want;
  };
  const std::vector<Case> cases = {
      {iquine.get(), "/m/f.csv", "/m/f.csv", "f.csv"},
      {iquine.get(), "f.csv", "f.csv", "f.csv"},
      {coral.get(), "/m/d/", "/m/d/a.txt", "a.txt"},
      {coral.get(), "./d", "d/sub/b.txt", "sub/b.txt"},
      {coral.get(), ".", "sub/b.txt", "sub/b.txt"},
      {coral.get(), "/", "/a.txt", "a.txt"},
      {coral.get(), "/m/d/a.txt", "/m/d/a.txt", "a.txt"},
      {coral.get(), "/m/dd", "/m/d/a.txt", "a.txt"},
  };
  for (const Case& c : cases) {
    loader::Paths paths = {{c.brand->InputKey(), c.input}};
    EXPECT_EQ(c.want, RelativeName(*c.brand, paths, c.path)) << c.input << " " << c.path;
  }
}

TEST(DeliveryTest, FingerprintTakesEachFileNameSizeAndDigestInOrder) {
  const std::vector<DeliveryFile> files = {{.name = "a.txt", .size = 3, .sha256 = "aa"},
                                           {.name = "sub/b.txt", .size = 10, .sha256 = "bb"}};
  EXPECT_EQ(sha256::Hex(std::string("a.txt\0003\0aa\nsub/b.txt\00010\0bb\n", 27)),
            Fingerprint(files));
  EXPECT_NE(Fingerprint(files), Fingerprint({files[1], files[0]}));
  EXPECT_EQ("", Fingerprint({}));
}

TEST(DeliveryTest, FilesJsonReadsBackNamesSizesAndDigests) {
  const std::vector<DeliveryFile> files = {{"a.txt", 3, "aa", 2, 2, 0, 1, 1},
                                           {"b\xE9.txt", 10, "bb", 5, 4, 1, 0, 0}};
  EXPECT_EQ(
      "[{\"arquivo\":\"a.txt\",\"avisos\":1,\"bytes\":3,\"gravadas\":2,\"ignoradas\":0,"
      "\"lidas\":2,\"rejeitadas\":1,\"sha256\":\"aa\"}",
      FilesJson(files).substr(0, 107));
  std::vector<DeliveryFile> back = ParseFilesJson(FilesJson({files[0]}));
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ("a.txt", back[0].name);
  EXPECT_EQ(3u, back[0].size);
  EXPECT_EQ("aa", back[0].sha256);
  EXPECT_TRUE(ParseFilesJson("não é JSON").empty());
  EXPECT_TRUE(ParseFilesJson("{}").empty());
}

}  // namespace
}  // namespace dosacor::history
