/*
 * Checks, against real files in a temporary folder, which files are grouped as identical and how
 * the findings word those groups. The tests write their contents to disk and let the folder walk
 * open them, so the comparison gets the same kind of input as an import. Expected groups are
 * written as indexes into the list of files. The temporary folder must outlive the calls under
 * test, since they open each file again to read it.
 */
#include "internals/brands/coral/coral_delivery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "internals/brands/coral/coral_walk.h"
#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

using Groups = std::vector<std::vector<size_t>>;

// The files of `contents`, opened in their order as the walk opens a delivery ("00.txt", ...).
std::vector<openfile::File> Delivery(const testing::TempDir& dir,
                                     const std::vector<std::string>& contents) {
  // Needed for the case without contents: no write would create the folder, and the walk would
  // meet a missing path.
  std::filesystem::create_directories(dir.path() + "/d");
  for (size_t i = 0; i < contents.size(); ++i) {
    char name[32];
    // Zero padding makes the walk's byte order match the numeric order, so the file at index i is
    // the one holding contents[i]; unpadded, "10.txt" would come before "2.txt".
    std::snprintf(name, sizeof name, "d/%05zu.txt", i);
    dir.Write(name, contents[i]);
  }
  CoralFiles found = FindCoralFiles(dir.path() + "/d");
  EXPECT_TRUE(found.error.ok()) << found.error.message();
  return std::move(found.files);
}

TEST(IdenticalGroupsTest, GroupsFilesOfEqualBytesInTheirOrder) {
  const std::string big(200000, 'x');
  std::string big_other = big;
  big_other[150000] = 'y';  // past the first read of a file
  struct Case {
    std::vector<std::string> contents;
    Groups groups;
  } cases[] = {
      {{"a", "b", "a", "c", "b", "a"}, {{0, 2, 5}, {1, 4}}},
      {{"ab", "ba", "abc"}, {}},
      {{"", ""}, {{0, 1}}},
      {{big, big_other, big}, {{0, 2}}},
      {{"a"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, or files left by a longer case would join the next delivery.
    testing::TempDir dir;
    EXPECT_EQ(c.groups, IdenticalGroups(Delivery(dir, c.contents)))
        << ::testing::PrintToString(c.contents);
  }
}

TEST(IdenticalGroupsTest, FilesThatAreNotOpenBelongToNoGroup) {
  testing::TempDir dir;
  dir.Write("d/a.txt", "x");
  dir.Write("d/b.txt", "x");
  dir.Write("d/c.txt", "x");
  std::vector<openfile::File> files = FindCoralFiles(dir.path() + "/d").files;
  // The file that failed to open takes index 1 and moves the second and third copies to 2 and 3:
  // indexes count the skipped file too.
  files.insert(files.begin() + 1, openfile::File::Open(dir.path() + "/missing.txt"));
  EXPECT_EQ(Groups({{0, 2, 3}}), IdenticalGroups(files));
}

TEST(IdenticalFindingsTest, NamesEachGroupOnce) {
  testing::TempDir dir;
  const std::vector<openfile::File> files = Delivery(dir, {"a", "b", "a", "c", "b", "a"});
  const std::string d = dir.path() + "/d/";
  EXPECT_EQ(std::vector<std::string>({
                "arquivos idênticos: \"" + d + "00000.txt\", \"" + d + "00002.txt\" e \"" + d +
                    "00005.txt\"",
                "arquivos idênticos: \"" + d + "00001.txt\" e \"" + d + "00004.txt\"",
            }),
            IdenticalFindings(files));
}

// 10,000 copies of one file were 49,995,000 findings when every pair was one.
TEST(IdenticalFindingsTest, ManyCopiesAndManyGroupsKeepTheFindingsSmall) {
  std::vector<std::string> contents(10000, "RECORDID;COLORID\n1;A\n");
  // The copies form one group and these pairs 15 more, 16 in all: ten are listed and the last
  // finding counts the other 6.
  for (int g = 0; g < 15; ++g) {
    contents.push_back("group " + std::to_string(g));
    contents.push_back("group " + std::to_string(g));
  }
  testing::TempDir dir;
  const std::vector<openfile::File> files = Delivery(dir, contents);
  // The names expected below rely on every file having been found, the first pair being 10000 and
  // 10001.
  ASSERT_EQ(contents.size(), files.size());

  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> findings = IdenticalFindings(files);
  std::printf("[identical] %zu files checked in %.2f s\n", files.size(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

  ASSERT_EQ(11u, findings.size());
  const std::string d = dir.path() + "/d/";
  // Ten names, then 10000 - 10 = 9990; " e " joins the last name only when the whole group is
  // named.
  EXPECT_EQ("arquivos idênticos: \"" + d + "00000.txt\", \"" + d + "00001.txt\", \"" + d +
                "00002.txt\", \"" + d + "00003.txt\", \"" + d + "00004.txt\", \"" + d +
                "00005.txt\", \"" + d + "00006.txt\", \"" + d + "00007.txt\", \"" + d +
                "00008.txt\", \"" + d + "00009.txt\" e outros 9990",
            findings[0]);
  EXPECT_EQ("arquivos idênticos: \"" + d + "10000.txt\" e \"" + d + "10001.txt\"", findings[1]);
  EXPECT_EQ("mais 6 grupos de arquivos idênticos", findings.back());
  const size_t bytes =
      std::accumulate(findings.begin(), findings.end(), size_t{0},
                      [](size_t sum, const std::string& f) { return sum + f.size(); });
  // Room for 11 findings of ten names each, a name taking the folder's path plus 13 bytes of file
  // name, quotes and separator; the bound does not grow with the number of copies.
  EXPECT_LT(bytes, 11 * (d.size() + 20) * 10);
}

// One file past those named, and one group past those listed, read in the singular.
TEST(IdenticalFindingsTest, OneMoreIsSingular) {
  std::vector<std::string> contents(11, "RECORDID;COLORID\n1;A\n");
  // With the group of 11 copies these ten pairs make 11 groups, one more than is listed.
  for (int g = 0; g < 10; ++g) {
    contents.push_back("group " + std::to_string(g));
    contents.push_back("group " + std::to_string(g));
  }
  testing::TempDir dir;
  const std::vector<std::string> findings = IdenticalFindings(Delivery(dir, contents));
  ASSERT_EQ(11u, findings.size());
  EXPECT_TRUE(findings[0].ends_with("00009.txt\" e outro")) << findings[0];
  EXPECT_EQ("mais 1 grupo de arquivos idênticos", findings.back());
}

}  // namespace
}  // namespace dosacor::loader
