#include "internals/loader/coral_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

using Paths = std::vector<std::string>;

class CoralWalkTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  void File(const std::string& name) const { dir_.Write(name, "x\n"); }
  void Folder(const std::string& name) const { std::filesystem::create_directories(Path(name)); }
  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(0, ::symlink(target.c_str(), Path(name).c_str())) << name;
  }
  // Paths under the temporary folder, written relative to it.
  Paths Under(const Paths& names) const {
    Paths paths;
    for (const std::string& name : names) paths.push_back(Path(name));
    return paths;
  }

  testing::TempDir dir_;
};

TEST_F(CoralWalkTest, CollectsTxtFilesDepthFirstInByteOrderWithoutEnteringLinks) {
  for (const char* name :
       {"d/b.txt", "d/B2.txt", "d/a.txt", "d/a.TXT", "d/b.Txt", "d/a.txt.bak", "d/a.csv",
        "d/sub/c.txt", "d/x.txt/e.txt", "d/.txt", "d/txt", "outside/o.txt", "outside/f.txt"}) {
    File(name);
  }
  Folder("d/empty");
  Link("../outside", "d/link");              // a link to a folder: never entered
  Link("../outside/f.txt", "d/linked.txt");  // a link named .txt: collected like a file
  Link("../outside", "d/folder-link.txt");   // also when it points to a folder
  Link("nowhere.txt", "d/dangling.txt");     // and when it points nowhere

  CoralFiles found = FindCoralFiles(Path("d"));
  ASSERT_TRUE(found.error.ok()) << found.error.message();
  EXPECT_EQ(
      Under({"d/.txt", "d/B2.txt", "d/a.TXT", "d/a.txt", "d/b.Txt", "d/b.txt", "d/dangling.txt",
             "d/folder-link.txt", "d/linked.txt", "d/sub/c.txt", "d/x.txt/e.txt"}),
      found.paths);
}

TEST_F(CoralWalkTest, StartPathIsFollowedWhenALinkAndKeptAsTyped) {
  File("real/sub/a.txt");
  File("real/b.txt");
  File("real/plain.csv");
  Link("real", "to-folder");
  Link("real/b.txt", "to-file.txt");
  Link("real/b.txt", "to-file");
  struct Case {
    std::string start;
    Paths expected;
  } cases[] = {
      {Path("to-folder"), Under({"to-folder/b.txt", "to-folder/sub/a.txt"})},
      {Path("to-folder/"), Under({"to-folder/b.txt", "to-folder/sub/a.txt"})},
      {Path("to-file.txt"), Under({"to-file.txt"})},
      {Path("to-file"), {}},
      {Path("real/b.txt"), Under({"real/b.txt"})},
      {Path("real/plain.csv"), {}},
      {Path("real/./sub/../"), Under({"real/b.txt", "real/sub/a.txt"})},
      {Path("real//sub"), Under({"real/sub/a.txt"})},
  };
  for (const Case& c : cases) {
    CoralFiles found = FindCoralFiles(c.start);
    EXPECT_TRUE(found.error.ok()) << c.start << ": " << found.error.message();
    EXPECT_EQ(c.expected, found.paths) << c.start;
  }
}

TEST_F(CoralWalkTest, RelativeStartGivesRelativeCleanedPaths) {
  File("d/sub/a.txt");
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(Path("d"));
  CoralFiles here = FindCoralFiles(".");
  CoralFiles up = FindCoralFiles("sub/../../d/");
  std::filesystem::current_path(previous);
  EXPECT_EQ(Paths({"sub/a.txt"}), here.paths);
  EXPECT_EQ(Paths({"../d/sub/a.txt"}), up.paths);
}

TEST_F(CoralWalkTest, FolderWithoutTxtFilesGivesNothing) {
  File("d/a.csv");
  Folder("d/x.txt");
  CoralFiles found = FindCoralFiles(Path("d"));
  EXPECT_TRUE(found.error.ok());
  EXPECT_EQ(Paths(), found.paths);
}

TEST_F(CoralWalkTest, StartThatCannotBeExaminedGivesTheSystemsError) {
  File("file");
  Link("missing", "dangling");
  struct Case {
    std::string start, error;
  } cases[] = {
      {Path("missing"), "lstat " + Path("missing") + ": no such file or directory"},
      {Path("file/a.txt"), "lstat " + Path("file/a.txt") + ": not a directory"},
      {Path("dangling"), "stat " + Path("dangling") + ": no such file or directory"},
      {"", "lstat : no such file or directory"},
  };
  for (const Case& c : cases) {
    CoralFiles found = FindCoralFiles(c.start);
    EXPECT_EQ(c.error, found.error.message());
    EXPECT_EQ(Paths(), found.paths);
  }
}

// Runs FindCoralFiles where folders without read permission cannot be listed: as the user nobody
// when the tests run as root, who reads everything.
CoralFiles FindAsUnprivileged(const std::string& start) {
  if (::geteuid() != 0) return FindCoralFiles(start);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {{}, Status::Error("pipe failed")};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    CoralFiles found = FindCoralFiles(start);
    std::string out = found.error.message() + '\n';
    for (const std::string& path : found.paths) out += path + '\n';
    if (::write(pipe_fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {{}, Status::Error("child failed")};
  CoralFiles found;
  size_t line_end = out.find('\n');
  if (line_end > 0) found.error = Status::Error(out.substr(0, line_end));
  for (size_t start = line_end + 1; start < out.size(); start = line_end + 1) {
    line_end = out.find('\n', start);
    found.paths.push_back(out.substr(start, line_end - start));
  }
  return found;
}

TEST_F(CoralWalkTest, FolderThatCannotBeListedEndsTheWalkKeepingWhatCameBefore) {
  File("d/a.txt");
  File("d/b/inside.txt");
  File("d/c.txt");
  ASSERT_EQ(0, ::chmod(dir_.path().c_str(), 0755));
  ASSERT_EQ(0, ::chmod(Path("d").c_str(), 0755));
  ASSERT_EQ(0, ::chmod(Path("d/b").c_str(), 0));

  CoralFiles inner = FindAsUnprivileged(Path("d"));
  EXPECT_EQ("open " + Path("d/b") + ": permission denied", inner.error.message());
  EXPECT_EQ(Under({"d/a.txt"}), inner.paths);

  CoralFiles start = FindAsUnprivileged(Path("d/b"));
  EXPECT_EQ("open " + Path("d/b") + ": permission denied", start.error.message());
  EXPECT_EQ(Paths(), start.paths);
  ::chmod(Path("d/b").c_str(), 0755);
}

TEST(CoralFileNameTest, EndsInTxtInAnyLetterCase) {
  for (const char* name : {"a.txt", "a.TXT", "b.Txt", ".txt", "x.tXt", "ação.txt"}) {
    EXPECT_TRUE(IsCoralFileName(name)) << name;
  }
  for (const char* name : {"a.txt.bak", "a.csv", "txt", "atxt", "a.txt ", "a_txt", ""}) {
    EXPECT_FALSE(IsCoralFileName(name)) << name;
  }
}

TEST(CleanPathTest, RemovesDoubledSlashesDotsAndResolvesDotDot) {
  struct Case {
    const char *path, *cleaned;
  } cases[] = {
      {"coral/a.txt", "coral/a.txt"},
      {"coral//a.txt", "coral/a.txt"},
      {"./coral/./a.txt", "coral/a.txt"},
      {"coral/", "coral"},
      {"coral/sub/../a.txt", "coral/a.txt"},
      {"../coral/a.txt", "../coral/a.txt"},
      {"a/b/../../../c", "../c"},
      {"/../a.txt", "/a.txt"},
      {"//x//", "/x"},
      {"/", "/"},
      {".", "."},
      {"a/..", "."},
      {"", "."},
      {"C:\\dados\\a.txt", "C:\\dados\\a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cleaned, CleanPath(c.path)) << c.path;
}

}  // namespace
}  // namespace dosacor::loader
