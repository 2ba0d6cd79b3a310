/*
 * Tests the report from outside: they feed it loads, warnings, findings and an ending, then parse
 * its JSON or compare its rejects with exact expected rows. The file tests work in temporary
 * folders on real files, links and renames, because what they check is which inode is read or
 * written and what is left in the folder. The fixture for the JSON file sets a known umask and a
 * bystander file, so that permissions and stray writes show up.
 */
#include "internals/report/report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>

#include "pkg/openfile/openfile.h"
#include "pkg/unicode/unicode.h"
#include "testing/subprocess.h"

namespace dosacor::report {
namespace {

namespace fs = std::filesystem;

// Builds the server's warning for a data row. The row is counted without the header, so callers
// pair row N with file line N + 1.
db::Warning Truncated(int row) {
  return {"Warning", 1265, "Data truncated for column 'mls' at row " + std::to_string(row)};
}

// More warnings than the log shows, one the server did not keep, a latin1 file name, and forming
// warnings with and without the staged line they came from.
TEST(ReportTest, RecordsEveryWarningKeptWithItsLine) {
  // The rejects are only listed here, not read back, so the path in the load need not exist and
  // differs from the file whose descriptor is passed.
  Report report;
  report.KeepWarnedFiles();
  testing::TempDir dir;
  const openfile::File file = openfile::File::Open(dir.Write("a.txt", "h\n"));
  FileLoad load;
  load.path = "d/\xE9.txt";
  load.records = 12;
  // One more than the 13 warnings handed over below, which makes one lost.
  load.warnings = 14;
  std::vector<FileWarning> warnings;
  for (int row = 1; row <= 12; ++row) warnings.push_back({Truncated(row), row + 1, 1});
  // A warning without a line: it belongs in the JSON but cannot become a rejected line.
  warnings.push_back({{"Note", 1, "no row"}, std::nullopt, 1});
  report.FileLoaded(load, warnings, file.fd());
  report.StatementWarnings("formação das fórmulas da Coral", 2,
                           {{"d/\xE9.txt", std::nullopt, {Truncated(4), 5, 2}},
                            {"", std::nullopt, {Truncated(40), {}, 1}}});

  nlohmann::json doc = nlohmann::json::parse(report.Json(""));
  // 13 from the load and 2 from the forming. The total below is 16, as it also counts the lost
  // one.
  ASSERT_EQ(15u, doc["avisos"].size());
  // The byte E9 alone is not UTF-8, so the JSON shows U+FFFD in its place, while the finding
  // further down spells it out as \xe9.
  EXPECT_EQ((nlohmann::json{{"origem", "d/\uFFFD.txt"},
                            {"linha", 2},
                            {"nivel", "Warning"},
                            {"codigo", 1265},
                            {"mensagem", "Data truncated for column 'mls' at row 1"},
                            {"etapa", "carga"}}),
            doc["avisos"][0]);
  EXPECT_EQ(nullptr, doc["avisos"][12]["linha"]);
  EXPECT_EQ(5, doc["avisos"][13]["linha"]);
  EXPECT_EQ("formacao", doc["avisos"][13]["etapa"]);
  EXPECT_EQ("d/\uFFFD.txt", doc["avisos"][13]["origem"]);
  EXPECT_EQ(nullptr, doc["avisos"][14]["linha"]);
  // With no file line to point to, the origin is the statement's description.
  EXPECT_EQ("formação das fórmulas da Coral", doc["avisos"][14]["origem"]);
  EXPECT_EQ(16, doc["avisos_total"]);
  EXPECT_EQ(1, doc["avisos_nao_guardados"]);
  EXPECT_EQ((nlohmann::json{"o servidor guardou só 13 dos 14 avisos de \"d/\\xe9.txt\"; a linha do "
                            "outro não pôde ser identificada"}),
            doc["constatacoes"]);

  std::vector<Rejected> rejects = report.Rejects();
  // The 12 load warnings with a line and the one forming warning with a line; the two without are
  // left out.
  ASSERT_EQ(13u, rejects.size());
  // The path keeps its raw byte here, unlike in the JSON, since it has to open the file again.
  EXPECT_EQ("d/\xE9.txt", rejects[0].path);
  EXPECT_EQ(2u, rejects[0].line);
  EXPECT_EQ("1265", rejects[0].code);
  // By line, as the rejects file has them: the forming's warning after the load's of its line.
  EXPECT_EQ(5u, rejects[3].line);
  EXPECT_EQ(1u, rejects[3].lines);
  EXPECT_EQ(5u, rejects[4].line);
  EXPECT_EQ(2u, rejects[4].lines);
  EXPECT_EQ(13u, rejects[12].line);
  // No file is held open for the rejects: WriteRejectsFile opens each again as it comes to it.
  EXPECT_EQ(-1, rejects[0].fd);
}

// The rejects read the lines from the file the server read, opened again by its name: once that
// name names another file, the rejects are refused rather than read from it.
TEST(ReportTest, RejectsReadTheLoadedFileAgainOrRefuseItsReplacement) {
  testing::TempDir dir;
  const std::string path = dir.Write("a.txt", "h\nx;1\n");
  const std::string out = dir.path() + "/rejeitadas.csv";
  // The unreplaced case must come first: the other one renames a new file over the path and the
  // original is gone.
  for (const bool replaced : {false, true}) {
    Report report;
    report.KeepWarnedFiles();
    {
      // Closed at the end of this block, so the report has only the path and the recorded identity
      // to go by.
      const openfile::File file = openfile::File::Open(path);
      FileLoad load;
      load.path = path;
      load.records = 1;
      load.warnings = 1;
      report.FileLoaded(load, {{Truncated(1), 2, 1}}, file.fd());
    }
    if (replaced) {
      // As long as the original, so its size would not give it away. Both files exist until the
      // rename, so their inodes differ.
      dir.Write("b.txt", "h\ny;2\n");
      ASSERT_EQ(0, ::rename((dir.path() + "/b.txt").c_str(), path.c_str()));
    }
    Status written = report.WriteRejectsFile(out);
    if (replaced) {
      EXPECT_EQ("o arquivo " + unicode::Quote(path) + " foi trocado depois de lida a pasta",
                written.message());
    } else {
      ASSERT_TRUE(written.ok()) << written.message();
      EXPECT_EQ("arquivo;linha;codigo;mensagem;conteudo\n\"" + path +
                    "\";2;1265;\"Data truncated for column 'mls' at row 1\";\"x;1\"\n",
                testing::FileContent(out));
    }
  }
}

// Another user's plant beside the report, or at its very name, in a folder both may write.
class WriteJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    report_.SetRun("iquine", false);
    target_ = dir_.Write("alvo", "do not overwrite\n");
    // A new file asked for with mode 0666 comes out as 0640 under this mask, which the permission
    // check below relies on.
    saved_umask_ = ::umask(027);
  }
  // The umask belongs to the whole process, so later tests would inherit it.
  void TearDown() override { ::umask(saved_umask_); }

  // The names in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Report report_;
  testing::TempDir dir_;
  std::string target_;
  mode_t saved_umask_ = 0;
};

// Reads the same report twice: before an ending is set its fields are null, and afterwards they
// hold what was given. The finding and the note must each appear in their own list only.
TEST(ReportTest, GivesHowTheRunEndedAndKeepsNotesApartFromFindings) {
  Report report;
  report.SetRun("iquine", false);
  ASSERT_TRUE(report.Finding("uma linha com 3 campos", false).ok());
  report.Note("a troca esperou 2 s");
  nlohmann::json doc = nlohmann::json::parse(report.Json(""));
  EXPECT_EQ(nullptr, doc["resultado"]);
  EXPECT_EQ(nullptr, doc["status_saida"]);
  EXPECT_EQ(nullptr, doc["historico_id"]);
  EXPECT_EQ(DOSACOR_VERSION, doc["versao"]);
  EXPECT_EQ(nlohmann::json{"uma linha com 3 campos"}, doc["constatacoes"]);
  EXPECT_EQ(nlohmann::json{"a troca esperou 2 s"}, doc["notas"]);
  for (const char* when : {"inicio", "fim"}) {
    const std::string text = doc[when];
    // Local time with milliseconds and a numeric offset that has a colon, as in
    // 2000-01-02T03:04:05.678-03:00.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})")))
        << text;
  }

  report.SetHistoryId(7);
  report.SetEnding({"recusada", 1, "limite"});
  report.TableKept("dosacor_iquine", 42);
  doc = nlohmann::json::parse(report.Json("a carga removeria 80 %"));
  EXPECT_EQ("recusada", doc["resultado"]);
  EXPECT_EQ(1, doc["status_saida"]);
  EXPECT_EQ("limite", doc["categoria_erro"]);
  EXPECT_EQ(7, doc["historico_id"]);
  // A kept table was not changed, so its one count stands for both before and after.
  EXPECT_EQ(
      (nlohmann::json{{{"tabela", "dosacor_iquine"}, {"linhas_antes", 42}, {"linhas_depois", 42}}}),
      doc["tabelas"]);
  Report::Summary summary = report.Summarize();
  // An absent count would become 0 and fail the comparison.
  EXPECT_EQ(42u, summary.rows_before.value_or(0));
  EXPECT_EQ(42u, summary.rows_after.value_or(0));
}

// Each case plants something at a predictable temporary name, then checks that the report arrives
// whole while the plant and the link's target stay untouched.
TEST_F(WriteJsonTest, WritesNothingThroughAPlantedLinkOrFile) {
  struct Case {
    const char* name;
    const char* planted;  // the name planted beside the report
    bool link;            // a link to the target, or a file of its own
  };
  const Case cases[] = {
      {"link at the old temporary name", "r.json.tmp", true},
      {"file at the old temporary name", "r.json.tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path report = fs::path(dir_.path()) / "r.json";
    const fs::path planted = fs::path(dir_.path()) / c.planted;
    if (c.link) {
      fs::create_symlink(target_, planted);
    } else {
      dir_.Write(c.planted, "planted\n");
    }

    ASSERT_TRUE(report_.WriteJson(report.string(), "").ok());

    EXPECT_EQ("do not overwrite\n", testing::FileContent(target_));
    // symlink_status does not follow links, so a link at the report's name would not pass as a
    // regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(report)));
    EXPECT_EQ("iquine", nlohmann::json::parse(testing::FileContent(report)).value("maquina", ""));
    struct stat st {};
    ASSERT_EQ(0, ::stat(report.c_str(), &st));
    // 0666 without the bits of umask 027; the mask 07777 also rules out setuid, setgid and sticky
    // bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(c.link, fs::is_symlink(planted));
    // Reading a planted link gives its target's content, hence the two expected texts.
    EXPECT_EQ(c.link ? "do not overwrite\n" : "planted\n", testing::FileContent(planted));
    // Nothing left beside it but the plant.
    std::vector<std::string> want = {"alvo", c.planted, "r.json"};
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(want, Names());
    // Both cases use the same two names, so each clears them for the next.
    fs::remove(planted);
    fs::remove(report);
  }
}

// A link at the report's own name is not replaced either: it is refused, and stays as it was.
TEST_F(WriteJsonTest, RefusesALinkAtTheReportsName) {
  // The link leads to the bystander file, so writing through it would change that file's text and
  // replacing it would leave a regular file; the checks after the message rule out both.
  const fs::path report = fs::path(dir_.path()) / "r.json";
  fs::create_symlink(target_, report);
  EXPECT_EQ("\"" + report.string() +
                "\" é um link simbólico; um relatório nunca é escrito através de um link (só por "
                "um link seu para /dev/stdout ou /dev/stderr)",
            report_.WriteJson(report.string(), "").message());
  EXPECT_EQ("do not overwrite\n", testing::FileContent(target_));
  EXPECT_TRUE(fs::is_symlink(report));
  EXPECT_EQ((std::vector<std::string>{"alvo", "r.json"}), Names());
}

TEST_F(WriteJsonTest, AFailureLeavesNoTemporaryFileBehind) {
  const std::string folder = dir_.path() + "/r.json";
  // A folder at the report's name lets the writing go ahead and fail only at the final rename,
  // when a temporary file already exists to be cleaned up. The "r.json" still listed is this
  // folder.
  fs::create_directory(folder);
  EXPECT_EQ("rename " + folder + ": is a directory", report_.WriteJson(folder, "").message());
  EXPECT_EQ((std::vector<std::string>{"alvo", "r.json"}), Names());

  const std::string missing = dir_.path() + "/no/r.json";
  std::string error = report_.WriteJson(missing, "").message();
  // The end of the temporary name is not fixed, so only the start and the end of the message are
  // compared.
  EXPECT_EQ(0u, error.rfind("open " + missing + ".tmp-", 0)) << error;
  EXPECT_TRUE(error.ends_with(": no such file or directory")) << error;
}

}  // namespace
}  // namespace dosacor::report
