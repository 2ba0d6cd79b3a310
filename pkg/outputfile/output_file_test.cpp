#include "pkg/outputfile/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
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

constexpr uid_t kOther = 65534;  // nobody

// The attack: another user plants a link at the report's name, to a file or a device of the
// victim's; nothing is written through it, the target keeps its bytes and the link stays.
TEST(OutputTest, APlantedLinkIsNeverWrittenThrough) {
  testing::TempDir dir;
  const std::string target = dir.Write("precioso", "intocado\n");
  const std::string d = dir.path();
  fs::create_symlink(target, d + "/r.json");
  fs::create_symlink("/dev/null", d + "/null.json");
  fs::create_symlink(d + "/r.json", d + "/chain.json");
  fs::create_symlink(d + "/nada", d + "/dangling.json");
  const std::string kWhy =
      "\" é um link simbólico; um relatório nunca é escrito através de um link (só por um link seu "
      "para /dev/stdout ou /dev/stderr)";
  for (const char* name : {"/r.json", "/null.json", "/chain.json", "/dangling.json"}) {
    EXPECT_EQ("\"" + d + name + kWhy, WriteWhole(d + name, "{}\n").message()) << name;
    EXPECT_TRUE(fs::is_symlink(d + name)) << name;
  }
  EXPECT_EQ("intocado\n", testing::FileContent(target));
  EXPECT_FALSE(fs::exists(d + "/nada"));
}

TEST(OutputTest, OnlyTheUsersOwnLinkToAStandardStreamIsFollowed) {
  testing::TempDir dir;
  const std::string d = dir.path();
  const std::string fifo = d + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  fs::create_symlink("/dev/stdout", d + "/own");
  fs::create_symlink("/dev/stdout", d + "/planted");
  fs::create_symlink("/dev/fd/5", d + "/other-fd");
  fs::create_symlink(d + "/own", d + "/two-steps");
  fs::create_symlink(fifo, d + "/to-fifo");
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(0, ::lchown((d + "/planted").c_str(), kOther, kOther));
  const std::string kLink =
      ", que é um link simbólico; um relatório nunca é escrito através de "
      "um link (só por um link seu para /dev/stdout ou /dev/stderr)";
  struct Case {
    std::string name;
    std::string error;  // empty when allowed
  };
  const Case cases[] = {
      {"own", ""},        {"planted", root ? kLink : ""}, {"other-fd", kLink}, {"two-steps", kLink},
      {"to-fifo", kLink},
  };
  for (const Case& c : cases) {
    const std::string path = d + "/" + c.name;
    const std::string error = c.error.empty() ? "" : "-relatorio nomeia \"" + path + "\"" + c.error;
    EXPECT_EQ(error, RefuseUnsafe("-relatorio", path).message()) << c.name;
  }
}

// A FIFO or device is written only when it is the user's (or the system's): one another user made
// at the name would receive the report. A block device or a socket never takes one.
TEST(OutputTest, StreamsOfOthersAreRefused) {
  testing::TempDir dir;
  const std::string d = dir.path();
  ASSERT_EQ(0, ::mkfifo((d + "/mine").c_str(), 0600));
  ASSERT_EQ(0, ::mkfifo((d + "/theirs").c_str(), 0666));
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(0, ::chown((d + "/theirs").c_str(), kOther, kOther));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = d + "/sock";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
  struct Case {
    std::string path;
    std::string error;  // empty when allowed
  };
  std::vector<Case> cases = {
      {d + "/mine", ""},
      {d + "/theirs", root ? ", que é um FIFO de outro usuário; escolha outro arquivo" : ""},
      {socket_path, ", que é um socket; escolha outro arquivo"},
      {"/dev/null", ""},
      {d + "/novo.json", ""},
  };
  if (fs::is_block_file("/dev/loop0")) {
    cases.push_back({"/dev/loop0", ", que é um dispositivo de blocos; escolha outro arquivo"});
  }
  for (const Case& c : cases) {
    const std::string error =
        c.error.empty() ? "" : "-mudancas nomeia \"" + c.path + "\"" + c.error;
    EXPECT_EQ(error, RefuseUnsafe("-mudancas", c.path).message()) << c.path;
  }
  ::close(sock);
  if (root) {
    EXPECT_EQ("\"" + d + "/theirs\" é um FIFO de outro usuário; escolha outro arquivo",
              WriteWhole(d + "/theirs", "x").message());
  }
}

// A reader that never reads holds a write at most the limit; the output is then given up.
TEST(OutputTest, AStreamNobodyReadsIsGivenUpAfterTheLimit) {
  testing::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Result<std::unique_ptr<Output>> out = Output::Open(fifo, std::chrono::milliseconds(200));
  ASSERT_TRUE(out.ok()) << out.status().message();
  const std::string kGivenUp =
      "write " + fifo + ": ninguém leu a saída em 200 ms; ela foi abandonada";
  Status written = out.value()->Write(std::string(1 << 20, 'x'));
  EXPECT_EQ(kGivenUp, written.message());
  EXPECT_EQ(kGivenUp, out.value()->Commit().message());
  ::close(reader);
}

TEST(RefuseSameTest, TwoOutputsNeverShareAFile) {
  testing::TempDir dir;
  const std::string d = dir.path();
  const std::string existing = dir.Write("r.json", "{}\n");
  fs::create_hard_link(existing, d + "/hard.json");
  ASSERT_EQ(0, ::mkfifo((d + "/fifo").c_str(), 0600));
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {existing, existing, true},
      {existing, d + "/./r.json", true},
      {existing, d + "/hard.json", true},
      {d + "/novo.csv", d + "/novo.csv", true},
      {d + "/novo.csv", d + "/outro.csv", false},
      {d + "/fifo", d + "/fifo", true},
      {"-", "/dev/stdout", true},
      {"-", "/dev/stderr", false},
      {"/dev/null", "/dev/null", false},
      {existing, "", false},
  };
  for (const Case& c : cases) {
    const std::string error = c.same ? "-relatorio e -mudancas nomeiam o mesmo arquivo \"" + c.b +
                                           "\"; dê a cada um o seu"
                                     : "";
    EXPECT_EQ(error, RefuseSame({"-relatorio", c.a}, {"-mudancas", c.b}).message())
        << c.a << " " << c.b;
  }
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
