#include "pkg/outputfile/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/subprocess.h"

namespace dosacor::outputfile {
namespace {

namespace fs = std::filesystem;

Status WriteWhole(const std::string& path, const std::string& text) {
  Result<std::unique_ptr<Output>> out = Output::Open(path);
  if (!out.ok()) return out.status();
  Status written = out.value()->Write(text);
  return written.ok() ? out.value()->Commit() : written;
}

TEST(OutputTest, AFileOfItsOwnReplacesTheName) {
  testing::TempDir dir;
  const std::string path = dir.Write("r.json", "old\n");
  ASSERT_TRUE(WriteWhole(path, "new\n").ok());
  EXPECT_EQ("new\n", testing::FileContent(path));
  Result<std::unique_ptr<Output>> out = Output::Open(path);
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out.value()->replaces());
}

TEST(OutputTest, AFifoIsWrittenIntoNotReplaced) {
  testing::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  EXPECT_EQ("open " + fifo + ": no such device or address", WriteWhole(fifo, "x").message());

  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(WriteWhole(fifo, "relatório\n").ok());
  char buffer[64];
  ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ("relatório\n", std::string(buffer, n > 0 ? n : 0));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

// Standard output of this process goes to a file for the test; every name of it writes there,
// and /dev/stdout stays the system's link.
TEST(OutputTest, StandardOutputUnderAnyOfItsNames) {
  testing::TempDir dir;
  const std::string captured = dir.path() + "/stdout";
  fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  fs::create_symlink("/dev/stdout", dir.path() + "/link");
  std::string results;
  for (std::string name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    Result<std::unique_ptr<Output>> out = Output::Open(name);
    results += out.ok() && !out.value()->replaces() ? "" : name + " ";
    if (out.ok()) {
      results += out.value()->Write(name + "\n").message();
      results += out.value()->Commit().message();
    }
  }
  results += WriteWhole(dir.path() + "/link", "link\n").message();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ("", results);
  EXPECT_EQ("-\n/dev/stdout\n/dev/fd/1\n/proc/self/fd/1\nlink\n", testing::FileContent(captured));
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/link"));
}

TEST(RefuseInputTest, AnOutputNeverNamesTheDelivery) {
  testing::TempDir dir;
  const std::string delivery = dir.Write("entrega.csv", "a;b\n");
  dir.Write("coral/a.txt", "x\n");
  fs::create_hard_link(delivery, dir.path() + "/hard.csv");
  fs::create_symlink(delivery, dir.path() + "/soft.csv");
  fs::create_symlink(dir.path() + "/coral", dir.path() + "/coral-link");
  const std::string d = dir.path();
  struct Case {
    std::string path;
    std::string error;  // empty when allowed
  };
  const std::string kFile = ", que é um arquivo da entrega; escolha outro arquivo";
  const std::string kFolder =
      ", que fica na pasta da entrega \"" + d + "/coral/\"; escolha outro lugar";
  const Case cases[] = {
      {delivery, "-rejeitadas nomeia \"" + delivery + "\"" + kFile},
      {d + "/./entrega.csv", "-rejeitadas nomeia \"" + d + "/./entrega.csv\"" + kFile},
      {d + "/hard.csv", "-rejeitadas nomeia \"" + d + "/hard.csv\"" + kFile},
      {d + "/soft.csv", "-rejeitadas nomeia \"" + d + "/soft.csv\"" + kFile},
      {d + "/coral/a.txt", "-rejeitadas nomeia \"" + d + "/coral/a.txt\"" + kFolder},
      {d + "/coral/novo.csv", "-rejeitadas nomeia \"" + d + "/coral/novo.csv\"" + kFolder},
      {d + "/coral-link/novo.csv", "-rejeitadas nomeia \"" + d + "/coral-link/novo.csv\"" + kFolder},
      {d + "/coral", "-rejeitadas nomeia \"" + d + "/coral\"" + kFolder},
      {d + "/coralina.csv", ""},
      {d + "/outro.csv", ""},
      {"-", ""},
      {"/dev/stdout", ""},
      {"/dev/null", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, RefuseInput("-rejeitadas", c.path, {delivery}, {d + "/coral/"}).message())
        << c.path;
  }
}

}  // namespace
}  // namespace dosacor::outputfile
