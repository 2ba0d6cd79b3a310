/*
 * Runs the walk against real files, links and FIFOs made in a temporary folder, and compares the
 * collected paths, their kinds and the error text with what is expected. The fixture builds each
 * tree by names relative to that folder, FindCoralFiles walks it, and PathsOf or Content turns the
 * result into values that can be compared. Permission failures are tried in a child process that
 * gives up root and sends its findings back through a pipe as text. The two tests at the end need
 * no files: they check the name filter and the path cleaning as plain string functions.
 */
#include "internals/brands/coral/coral_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "pkg/unicode/unicode.h"
#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

using Paths = std::vector<std::string>;
using openfile::Kind;

// Keeps the order of collection, so a comparison with the result checks the load order as well as
// which files were found.
Paths PathsOf(const CoralFiles& found) {
  Paths paths;
  for (const openfile::File& file : found.files) paths.push_back(file.path());
  return paths;
}

// The bytes of a walked file, opened again as a load opens it.
std::string Content(const openfile::File& file) {
  // A failed read gives an empty string, which is how a refused or never opened file shows up. The
  // buffer is larger than the few bytes these tests write.
  std::string text(1024, '\0');
  ssize_t n = file.Reopen().ReadAt(text.data(), text.size(), 0);
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

class CoralWalkTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  void File(const std::string& name) const { dir_.Write(name, "x\n"); }
  void Folder(const std::string& name) const { std::filesystem::create_directories(Path(name)); }
  // The target is stored as written, so a relative one is resolved from the folder that holds the
  // link, not from the temporary folder.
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

TEST_F(CoralWalkTest, CollectsTxtEntriesDepthFirstInByteOrderOpeningOnlyRegularFiles) {
  // The names differ in letter case only where order matters (a.txt and a.TXT, b.txt and b.Txt),
  // so the tree needs a case-sensitive file system. x.txt is a folder here, which must be entered
  // and not collected.
  for (const char* name :
       {"d/b.txt", "d/B2.txt", "d/a.txt", "d/a.TXT", "d/b.Txt", "d/a.txt.bak", "d/a.csv",
        "d/sub/c.txt", "d/x.txt/e.txt", "d/.txt", "d/txt", "outside/o.txt", "outside/f.txt"}) {
    File(name);
  }
  Folder("d/empty");
  Link("../outside", "d/link");              // a link to a folder: never entered
  Link("../outside/f.txt", "d/linked.txt");  // a link named .txt: collected unopened
  Link("../outside", "d/folder-link.txt");   // also when it points to a folder
  Link("nowhere.txt", "d/dangling.txt");     // and when it points nowhere
  Link("../../outside/o.txt", "d/sub/deep.txt");
  // Opening a FIFO for reading normally blocks until a writer comes, so a walk that opened this
  // one could hang the test.
  ASSERT_EQ(0, ::mkfifo(Path("d/pipe.txt").c_str(), 0600));

  CoralFiles found = FindCoralFiles(Path("d"));
  ASSERT_TRUE(found.error.ok()) << found.error.message();
  // Byte order puts '.' before 'B' and 'B' before 'a'; a.TXT precedes a.txt because 'T' is 0x54
  // and 't' is 0x74. The contents of sub and x.txt appear where those folders sort among their
  // siblings.
  EXPECT_EQ(Under({"d/.txt", "d/B2.txt", "d/a.TXT", "d/a.txt", "d/b.Txt", "d/b.txt",
                   "d/dangling.txt", "d/folder-link.txt", "d/linked.txt", "d/pipe.txt",
                   "d/sub/c.txt", "d/sub/deep.txt", "d/x.txt/e.txt"}),
            PathsOf(found));
  const std::map<std::string, Kind> left_out = {
      {"d/dangling.txt", Kind::kLink}, {"d/folder-link.txt", Kind::kLink},
      {"d/linked.txt", Kind::kLink},   {"d/pipe.txt", Kind::kOther},
      {"d/sub/deep.txt", Kind::kLink},
  };
  for (const openfile::File& file : found.files) {
    // The extra 1 skips the slash after the temporary folder, which leaves the relative name used
    // as key in left_out.
    auto it = left_out.find(file.path().substr(dir_.path().size() + 1));
    EXPECT_EQ(it == left_out.end() ? Kind::kRegular : it->second, file.kind()) << file.path();
    EXPECT_EQ(file.ok() ? "x\n" : "", Content(file)) << file.path();
  }
}

// The walk keeps no descriptor, and what is read later is the file it met or nothing: whatever is
// put in a file's place (a link, a FIFO, another file) or its removal is refused by name.
TEST_F(CoralWalkTest, FilesReplacedAfterTheWalkAreRefused) {
  // Files a to d each lose their place in a different way below; e stays untouched, to show that
  // an unchanged file can still be read.
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    dir_.Write("d/" + std::string(name) + ".txt", "x\n");
  }
  dir_.Write("secret", "DB_PASS=x\n");
  CoralFiles found = FindCoralFiles(Path("d"));
  ASSERT_EQ(5u, found.files.size());
  for (const openfile::File& file : found.files) {
    EXPECT_TRUE(file.ok()) << file.path();
    EXPECT_EQ(-1, file.fd()) << file.path();
  }

  // symlink fails on a name that exists, so the link is made beside the file and then renamed over
  // it.
  Link("../secret", "d/a.txt.new");
  ASSERT_EQ(0, ::rename(Path("d/a.txt.new").c_str(), Path("d/a.txt").c_str()));
  ASSERT_EQ(0, ::unlink(Path("d/b.txt").c_str()));
  ASSERT_EQ(0, ::mkfifo(Path("d/b.txt").c_str(), 0600));
  ASSERT_EQ(0, ::unlink(Path("d/c.txt").c_str()));
  // The replacement has the same bytes, so only its identity can give it away. It is created while
  // the old d.txt still exists, so the two cannot share an inode number, as could happen if the
  // old file were removed first.
  dir_.Write("d/d.txt.new", "x\n");
  ASSERT_EQ(0, ::rename(Path("d/d.txt.new").c_str(), Path("d/d.txt").c_str()));
  for (size_t i = 0; i < 4; ++i) {
    const openfile::File again = found.files[i].Reopen();
    EXPECT_EQ(-1, again.fd());
    EXPECT_EQ("o arquivo " + unicode::Quote(found.files[i].path()) +
                  " foi trocado depois de lida a pasta",
              again.error().message());
  }
  EXPECT_EQ("x\n", Content(found.files[4]));
}

TEST_F(CoralWalkTest, StartPathIsFollowedWhenALinkAndKeptAsTyped) {
  File("real/sub/a.txt");
  File("real/b.txt");
  File("real/plain.csv");
  Link("real", "to-folder");
  Link("real/b.txt", "to-file.txt");
  Link("real/b.txt", "to-file");
  // The name that was given decides, not the link's target: to-file points to b.txt yet gives
  // nothing, because its own name lacks .txt.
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
    EXPECT_EQ(c.expected, PathsOf(found)) << c.start;
    for (const openfile::File& file : found.files) EXPECT_TRUE(file.ok()) << file.path();
  }
}

// "link/.." is read as the reported paths read it: the folder that holds the link, not the link
// target's parent; every path then names the very file that was opened.
TEST_F(CoralWalkTest, StartIsResolvedOnceSoThatThePathsNameWhatWasWalked) {
  File("top.txt");
  File("real/b.txt");
  File("real/sub/a.txt");
  Link("real/sub", "to-sub");
  // For to-sub/.. the kernel would follow the link and arrive at real, while CleanPath drops both
  // elements and leaves the temporary folder. Finding top.txt proves the second reading; to-sub
  // itself is then met as a link and not entered.
  struct Case {
    std::string start;
    Paths expected;
  } cases[] = {
      {Path("to-sub/.."), Under({"real/b.txt", "real/sub/a.txt", "top.txt"})},
      {Path("to-sub/../real/sub"), Under({"real/sub/a.txt"})},
      {Path("to-sub"), Under({"to-sub/a.txt"})},
  };
  for (const Case& c : cases) {
    CoralFiles found = FindCoralFiles(c.start);
    EXPECT_TRUE(found.error.ok()) << c.start << ": " << found.error.message();
    EXPECT_EQ(c.expected, PathsOf(found)) << c.start;
    for (const openfile::File& file : found.files) {
      struct stat named {};
      ASSERT_EQ(0, ::stat(file.path().c_str(), &named)) << file.path();
      EXPECT_EQ(named.st_ino, file.identity().inode) << file.path();
    }
  }
}

TEST_F(CoralWalkTest, RelativeStartGivesRelativeCleanedPaths) {
  File("d/sub/a.txt");
  // The working directory belongs to the whole process, so it is put back before the expectations
  // run. From then on the relative paths no longer name the files and serve only as text.
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(Path("d"));
  CoralFiles here = FindCoralFiles(".");
  // Cleaning goes sub, then nothing, then "..", then "../d", so the walk re-enters the same folder
  // by way of its parent.
  CoralFiles up = FindCoralFiles("sub/../../d/");
  std::filesystem::current_path(previous);
  EXPECT_EQ(Paths({"sub/a.txt"}), PathsOf(here));
  EXPECT_EQ(Paths({"../d/sub/a.txt"}), PathsOf(up));
}

TEST_F(CoralWalkTest, FolderWithoutTxtFilesGivesNothing) {
  File("d/a.csv");
  Folder("d/x.txt");
  CoralFiles found = FindCoralFiles(Path("d"));
  EXPECT_TRUE(found.error.ok());
  EXPECT_EQ(Paths(), PathsOf(found));
}

TEST_F(CoralWalkTest, StartThatCannotBeExaminedGivesTheSystemsError) {
  File("file");
  Link("missing", "dangling");
  // Each case fails at a different point: no such name, a regular file used as a folder, and a
  // link that lstat accepts but stat cannot follow. The empty start is not cleaned, since
  // CleanPath would make it "." and the working directory would be walked.
  struct Case {
    std::string start, error;
  } cases[] = {
      {Path("missing"),
       "a pasta \"" + Path("missing") + "\" não existe; confira o caminho dado em -pasta"},
      {Path("file/a.txt"), "lstat " + Path("file/a.txt") + ": not a directory"},
      {Path("dangling"), "stat " + Path("dangling") + ": no such file or directory"},
      {"", "a pasta \"\" não existe; confira o caminho dado em -pasta"},
  };
  for (const Case& c : cases) {
    CoralFiles found = FindCoralFiles(c.start);
    EXPECT_EQ(c.error, found.error.message());
    EXPECT_EQ(Paths(), PathsOf(found));
  }
}

// The paths FindCoralFiles collects and its error, where folders without read permission cannot be
// listed: as the user nobody when the tests run as root, who reads everything.
struct Found {
  Paths paths;
  Status error;
};

// Dropping root cannot be undone within the process, so it happens in a forked child.
Found FindAsUnprivileged(const std::string& start) {
  if (::geteuid() != 0) {
    CoralFiles found = FindCoralFiles(start);
    return {PathsOf(found), found.error};
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {{}, Status::Error("pipe failed")};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    CoralFiles found = FindCoralFiles(start);
    // The first line is the error message, empty when the walk succeeded, and each further line is
    // one path. This relies on neither containing a line break.
    std::string out = found.error.message() + '\n';
    for (const std::string& path : PathsOf(found)) out += path + '\n';
    if (::write(pipe_fds[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  // Reading ends when no write end is left open, which is why the parent closes its own copy
  // first. Waiting for the child before reading could deadlock if the output overfilled the pipe.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {{}, Status::Error("child failed")};
  Found found;
  size_t line_end = out.find('\n');
  // Only the message survives the pipe, so callers can compare the text but not the kind of
  // status.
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
  // The child runs as another user and must be able to pass through the folders above b; otherwise
  // the walk would fail before reaching the one under test.
  ASSERT_EQ(0, ::chmod(dir_.path().c_str(), 0755));
  ASSERT_EQ(0, ::chmod(Path("d").c_str(), 0755));
  ASSERT_EQ(0, ::chmod(Path("d/b").c_str(), 0));

  Found inner = FindAsUnprivileged(Path("d"));
  EXPECT_EQ("open " + Path("d/b") + ": permission denied", inner.error.message());
  // c.txt sorts after b and is missing, because the failure in b ends the whole walk rather than
  // skipping that folder.
  EXPECT_EQ(Under({"d/a.txt"}), inner.paths);

  Found start = FindAsUnprivileged(Path("d/b"));
  EXPECT_EQ("open " + Path("d/b") + ": permission denied", start.error.message());
  EXPECT_EQ(Paths(), start.paths);
  ::chmod(Path("d/b").c_str(), 0755);
}

TEST(CoralFileNameTest, EndsInTxtInAnyLetterCase) {
  for (const char* name : {"a.txt", "a.TXT", "b.Txt", ".txt", "x.tXt", "ação.txt"}) {
    EXPECT_TRUE(IsCoralFileName(name)) << name;
  }
  // The dot is part of the suffix, so txt, atxt and a_txt fail, and a trailing space is not
  // trimmed.
  for (const char* name : {"a.txt.bak", "a.csv", "txt", "atxt", "a.txt ", "a_txt", ""}) {
    EXPECT_FALSE(IsCoralFileName(name)) << name;
  }
}

TEST(CleanPathTest, RemovesDoubledSlashesDotsAndResolvesDotDot) {
  // In a/b/../../../c the first two ".." remove b and a, and the third has nothing left to remove
  // and is kept, giving ../c; in /../a.txt it is dropped at the root. Backslashes are ordinary
  // characters.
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
