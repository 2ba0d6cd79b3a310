/*
 * Exercises the opening of input files against a real temporary folder that holds one entry of
 * each kind: a regular file, links, a FIFO, a socket and a subfolder. The tests open entries by
 * folder descriptor or by path, then check the kind, error text, content and descriptor of the
 * result. Others close a file, change what lies under its name and reopen it, or run the process
 * short of descriptors. The fixture rebuilds the folder for each test, so a test may rename or
 * delete entries freely.
 */
#include "pkg/openfile/openfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "testing/subprocess.h"

namespace dosacor::openfile {
namespace {

class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("d/file.txt", "regular\n");
    dir_.Write("secret", "DB_PASS=x\n");
    // A relative target is resolved from the link's own folder, so this one leads out of d to the
    // secret beside it. A test that reads "DB_PASS=x" has therefore gone through the link.
    Link("../secret", "d/link.txt");
    Link("nowhere", "d/dangling.txt");
    ASSERT_EQ(0, ::mkfifo(Path("d/fifo.txt").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir(Path("d/folder.txt").c_str(), 0700));
    // A socket cannot be opened at all; binding one makes it.
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short of the array, so the path stays
    // terminated.
    std::strncpy(address.sun_path, Path("d/socket.txt").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(0, ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // OpenAt looks names up relative to this descriptor, so it stays open until TearDown.
    folder_ = ::open(Path("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  void TearDown() override {
    ::close(socket_);
    ::close(folder_);
  }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(0, ::symlink(target.c_str(), Path(name).c_str())) << name;
  }

  testing::TempDir dir_;
  int socket_ = -1;
  int folder_ = -1;
};

// A refused or closed file has descriptor -1, its read fails and the result is empty, which lets
// the tables expect "" for those. Content beyond 64 bytes would be cut off.
std::string Content(const File& file) {
  std::string text(64, '\0');
  ssize_t n = file.ReadAt(text.data(), text.size(), 0);
  text.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text;
}

// Inside a delivery nothing is opened through a link, and nothing waits for a FIFO's writer.
TEST_F(OpenFileTest, OpenAtRefusesLinksAndWhatIsNoRegularFile) {
  // dangling.txt gives kLink just as link.txt does, because the entry itself is refused before its
  // target is looked up. The folder opens without error and is refused by the check on its type,
  // which is why its text differs from the FIFO's.
  struct Case {
    std::string name;
    Kind kind;
    std::string error;  // after "open <path>: "
  } cases[] = {
      {"file.txt", Kind::kRegular, ""},
      {"link.txt", Kind::kLink, "too many levels of symbolic links"},
      {"dangling.txt", Kind::kLink, "too many levels of symbolic links"},
      {"fifo.txt", Kind::kOther, "not a regular file"},
      {"socket.txt", Kind::kOther, "not a regular file"},
      {"folder.txt", Kind::kOther, "is a directory"},
      {"missing.txt", Kind::kFailed, "no such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string path = "d/" + c.name;
    File file = File::OpenAt(folder_, c.name, path);
    EXPECT_EQ(c.kind, file.kind()) << c.name;
    EXPECT_EQ(path, file.path());
    // A regular file has no error text at all, so the "open <path>: " prefix is expected just for
    // the refused ones.
    EXPECT_EQ(c.error.empty() ? "" : "open " + path + ": " + c.error, file.error().message());
    EXPECT_EQ(c.kind == Kind::kRegular ? "regular\n" : "", Content(file)) << c.name;
    EXPECT_EQ(c.kind == Kind::kRegular, file.fd() >= 0) << c.name;
  }
}

// The file a user names may be a link; anything but a regular file is still refused unread.
TEST_F(OpenFileTest, OpenFollowsALinkTheUserNamed) {
  // The same entries as seen through Open: link.txt now yields the content of its target, and
  // dangling.txt is kFailed instead of kLink, since following it finds nothing.
  struct Case {
    std::string name;
    Kind kind;
    std::string content;
  } cases[] = {
      {"d/file.txt", Kind::kRegular, "regular\n"},
      {"d/link.txt", Kind::kRegular, "DB_PASS=x\n"},
      {"d/fifo.txt", Kind::kOther, ""},
      {"d/dangling.txt", Kind::kFailed, ""},
      {"d/folder.txt", Kind::kOther, ""},
  };
  for (const Case& c : cases) {
    File file = File::Open(Path(c.name));
    EXPECT_EQ(c.kind, file.kind()) << c.name;
    EXPECT_EQ(c.content, Content(file)) << c.name;
  }
  // A device opens successfully, so this refusal comes from the check made on the open descriptor.
  EXPECT_EQ("open /dev/null: not a regular file", File::Open("/dev/null").error().message());
  // "regular\n" is seven letters and a line feed.
  EXPECT_EQ(8u, File::Open(Path("d/file.txt")).size());
}

// A regular file is opened blocking again, and moving it keeps it open.
TEST_F(OpenFileTest, OpenFileIsBlockingAndMovable) {
  File file = File::OpenAt(folder_, "file.txt", "d/file.txt");
  ASSERT_TRUE(file.ok());
  // Kept as a plain number so that the descriptor can still be examined once its owner is gone.
  const int fd = file.fd();
  EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  std::vector<File> files;
  files.push_back(std::move(file));
  // The same number shows that the move handed the descriptor over and did not open the file
  // again.
  EXPECT_EQ(fd, files[0].fd());
  EXPECT_EQ("regular\n", Content(files[0]));
  files.clear();
  // fcntl fails on a closed descriptor: destroying the moved-to object closed it, as its owner.
  EXPECT_EQ(-1, ::fcntl(fd, F_GETFD));
}

// A closed file opens again only as the very file it was: whatever took its name since is refused
// unread, a link or a FIFO included, and the file keeps its size while closed.
TEST_F(OpenFileTest, ReopenGivesTheSameFileOrRefusesWhatReplacedIt) {
  const std::string replaced =
      "o arquivo \"" + Path("d/file.txt") + "\" foi trocado depois de lida a pasta";
  // The renamed file holds the same eight bytes, so only the inode can tell it apart; both files
  // exist before the rename, which rules out a shared number. The link does lead to the original
  // inode, yet it is refused because the file was first opened without following links. A FIFO
  // might be given the freed inode number, and is refused for not being a regular file.
  struct Case {
    std::string what;
    std::function<void()> change;
    std::string error;  // empty: reopened, same content
  } cases[] = {
      {"left alone", [] {}, ""},
      {"renamed over by another file",
       [&] {
         dir_.Write("d/other", "regular\n");
         ASSERT_EQ(0, ::rename(Path("d/other").c_str(), Path("d/file.txt").c_str()));
       },
       replaced},
      {"a link to itself put in its place",
       [&] {
         ASSERT_EQ(0, ::rename(Path("d/file.txt").c_str(), Path("d/kept").c_str()));
         Link("kept", "d/file.txt");
       },
       replaced},
      {"a FIFO in its place",
       [&] {
         ASSERT_EQ(0, ::unlink(Path("d/file.txt").c_str()));
         ASSERT_EQ(0, ::mkfifo(Path("d/file.txt").c_str(), 0600));
       },
       replaced},
      {"removed", [&] { ASSERT_EQ(0, ::unlink(Path("d/file.txt").c_str())); }, replaced},
  };
  // Each round first clears what the previous one left under both names; the FIFO in particular
  // must be gone before the file is written again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(Path("d/file.txt").c_str());
    ::unlink(Path("d/kept").c_str());
    dir_.Write("d/file.txt", "regular\n");
    // The full path matters here, since Reopen opens by path and not through the folder
    // descriptor. In tests that do not reopen successfully, "d/file.txt" is a mere label.
    File walked = File::OpenAt(folder_, "file.txt", Path("d/file.txt"));
    ASSERT_TRUE(walked.ok());
    // Closed before the change, so that nothing but the stored device and inode links the object
    // to its file.
    walked.Close();
    EXPECT_EQ(-1, walked.fd());
    EXPECT_EQ(8u, walked.size());
    c.change();
    File reopened = walked.Reopen();
    if (c.error.empty()) {
      EXPECT_TRUE(reopened.ok());
      EXPECT_EQ("regular\n", Content(reopened));
      EXPECT_EQ(walked.identity().inode, reopened.identity().inode);
    } else {
      EXPECT_EQ(Kind::kFailed, reopened.kind());
      EXPECT_EQ(-1, reopened.fd());
      EXPECT_EQ(c.error, reopened.error().message());
    }
  }
}

// A file the user named through a link opens again through it; one that failed stays failed.
TEST_F(OpenFileTest, ReopenFollowsOnlyWhatTheUserNamed) {
  File named = File::Open(Path("d/link.txt"));
  ASSERT_TRUE(named.ok());
  named.Close();
  // The temporary File lives until the end of the whole expression, so its descriptor is still
  // open while Content reads.
  EXPECT_EQ("DB_PASS=x\n", Content(named.Reopen()));
  File failed = File::OpenAt(folder_, "missing.txt", "d/missing.txt");
  // Reopening a failure copies it without touching the disk, so both texts match.
  EXPECT_EQ(failed.error().message(), failed.Reopen().error().message());
  File link = File::OpenAt(folder_, "link.txt", "d/link.txt");
  EXPECT_EQ(Kind::kLink, link.Reopen().kind());
}

// More files than the soft limit allows open at once: the hard limit is asked for.
TEST_F(OpenFileTest, RaisesTheSoftDescriptorLimitWhenItRunsOut) {
  rlimit limit{};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &limit));
  // The child holds 300 files open besides the descriptors it inherits, so a hard limit under 400
  // leaves too little room.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 400) GTEST_SKIP() << "hard limit too low";
  // A child process takes the lowered limit, which would otherwise stay in force for the tests
  // that follow.
  pid_t child = ::fork();
  if (child == 0) {
    // Copied from the current limit so that the hard limit is left as it was; the opener can then
    // raise the soft one back up to it.
    rlimit low = limit;
    low.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    std::vector<File> files;
    // With a soft limit of 64 the opens run out well before 300, so reaching the end takes a raise
    // on the way. Exit code 1 means an open failed and 2 that the limit could not be lowered;
    // _exit keeps the child from running the test program's exit handlers.
    for (int i = 0; i < 300; ++i) {
      files.push_back(File::OpenAt(folder_, "file.txt", "d/file.txt"));
      if (!files.back().ok()) ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  // A child killed by a signal fails here too, as WIFEXITED is then false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace dosacor::openfile
