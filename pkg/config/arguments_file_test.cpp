#include "pkg/config/arguments_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/subprocess.h"

namespace dosacor::config {
namespace {

// The attacks: an .args file that sets the server (over the unit's credential), a library to
// preload or the temporary folder, or takes over the options the unit gives; and one others may
// write.
TEST(ArgumentsFileTest, HoldsOnlyTheToolsOptions) {
  testing::TempDir dir;
  struct Case {
    std::string content;
    std::string error;  // empty when read
    std::vector<std::string> words;
  };
  const std::string path = dir.path() + "/iquine.args";
  const Case cases[] = {
      {"# comentário\nDOSACOR_ARGS=-arquivo /srv/f.csv  -limite-remocao\t20\n",
       "",
       {"-arquivo", "/srv/f.csv", "-limite-remocao", "20"}},
      {"DOSACOR_ARGS=\n", "", {}},
      {"DB_HOST=203.0.113.9\nDOSACOR_ARGS=-estrito\n",
       path + " só pode ter DOSACOR_ARGS, não DB_HOST",
       {}},
      {"LD_PRELOAD=/tmp/x.so\n", path + " só pode ter DOSACOR_ARGS, não LD_PRELOAD", {}},
      {"TMPDIR=/srv/outro\n", path + " só pode ter DOSACOR_ARGS, não TMPDIR", {}},
      {"DOSACOR_ARGS=-estrito -config=/tmp/banco.env\n",
       path + " não pode ter a opção -config: o serviço já a dá",
       {}},
      {"DOSACOR_ARGS=--maquina coral\n",
       path + " não pode ter a opção -maquina: o serviço já a dá",
       {}},
      {"DOSACOR_ARGS=-argumentos /tmp/outro.args\n",
       path + " não pode ter a opção -argumentos: o serviço já a dá",
       {}},
  };
  for (const Case& c : cases) {
    dir.Write("iquine.args", c.content);
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    Result<std::vector<std::string>> read = ReadArgumentsFile(path);
    EXPECT_EQ(c.error, read.ok() ? "" : read.status().message()) << c.content;
    if (read.ok()) EXPECT_EQ(c.words, read.value()) << c.content;
  }
  dir.Write("iquine.args", "DOSACOR_ARGS=-estrito\n");
  ASSERT_EQ(0, ::chmod(path.c_str(), 0646));
  EXPECT_EQ(path + " pode ser alterado por outros usuários (modo 0646); use chmod 600 " + path,
            ReadArgumentsFile(path).status().message());
}

}  // namespace
}  // namespace dosacor::config
