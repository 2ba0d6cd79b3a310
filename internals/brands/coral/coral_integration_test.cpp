#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "internals/brands/coral/coral.h"
#include "internals/load/client_ids.h"
#include "internals/publish/brand_lock.h"
#include "internals/report/report.h"
#include "internals/run/run.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

using testing::kCoralHeader;

using testing::Row;
using Texts = std::vector<std::string>;

// The fields of a Coral line that the tests vary. The others are filled with values the load must
// leave out.
struct Line {
  std::string recordid = "1";
  std::string colorid = "CR1";
  std::string base = "A";
  std::string can = "3600";
  std::string product = "PROD";
  std::array<std::string, 5> tinters = {"AA"};
  std::array<std::string, 5> shots = {"1"};
  std::string colorname = "Cor";
};

std::string Text(const Line& line, const std::string& end = "\n") {
  std::string text = line.recordid + ";" + line.colorid + ";N 1;" + line.base + ";" + line.can +
                     ";" + line.product;
  for (const std::string& tinter : line.tinters) text += ";" + tinter;
  for (const std::string& shot : line.shots) text += ";" + shot;
  return text + ";fonte.cdb;Paleta;3600;10,5;12/03/2024;1,25;G1;" + line.colorname +
         ";PB;B;P;nota" + end;
}

std::string Delivery(const std::vector<Line>& lines) {
  std::string text = kCoralHeader;
  for (const Line& line : lines) text += Text(line);
  return text;
}

Line Colour(const std::string& colorid) {
  Line line;
  line.colorid = colorid;
  return line;
}

// A file no delivery may pull in: a Coral line whose colour name holds a password.
Line Secret() {
  Line line = Colour("SEGREDO");
  line.colorname = "DB_PASS=hunter2";
  return line;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class CoralTest : public testing::ScratchTest {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  void Write(const std::string& name, const std::vector<Line>& lines) const {
    dir_.Write(name, Delivery(lines));
  }
  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(0, ::symlink(target.c_str(), Path(name).c_str())) << name;
  }

  // The first column of every row of `sql`.
  Texts Column(const std::string& sql) const {
    Texts values;
    for (const Row& row : db_->Rows(sql)) values.push_back(row[0].value_or("NULL"));
    return values;
  }
};

class CoralLoaderTest : public CoralTest {
 protected:
  void SetUp() override {
    CoralTest::SetUp();
    if (IsSkipped()) return;
    db::Params params = db_->params();
    params.local_infile = true;
    handle_ = std::move(db::Handle::Open("mysql", params).value());
  }

  Status Load(const std::string& pasta) {
    const Deadline ctx = Deadline::After(std::chrono::minutes(5));
    // Each delivery here replaces the last whole: no removal limit.
    options::RunOptions options;
    options.removal_limit = 100;
    report::Report report;
    coralLoader coral;
    return run::Run({ctx, *handle_, options, report, nullptr, nullptr}, coral)
        .Import({{"pasta", pasta}, {"arquivo", Path("ignored.txt")}});
  }
  void MustLoad(const std::string& pasta) {
    Status loaded = Load(pasta);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
  }
  // Staged colour codes in the order the lines went in (the table has no key, so a scan returns
  // them in insertion order).
  Texts Staged() const { return Column("SELECT colorid FROM stg_coral"); }

  std::unique_ptr<db::Handle> handle_;
};

TEST_F(CoralLoaderTest, WalksTheFolderInByteOrderLoadingTxtFilesOnly) {
  const std::pair<const char*, const char*> files[] = {
      {"d/b.txt", "B"},   {"d/B2.txt", "B2"},   {"d/a.txt", "A"},       {"d/a.TXT", "AU"},
      {"d/b.Txt", "BM"},  {"d/sub/c.txt", "C"}, {"d/x.txt/d.txt", "D"}, {"d/a.txt.bak", "BAK"},
      {"d/a.csv", "CSV"}, {"out/e.txt", "E"},   {"out/l.txt", "L"},
  };
  for (const auto& [name, colour] : files) Write(name, {Colour(colour)});
  Link("../out", "d/link");
  Link("../out/l.txt", "d/linked.txt");  // left out
  ASSERT_EQ(0, ::link(Path("out/l.txt").c_str(), Path("d/hard.txt").c_str()));
  Link("d", "pasta-link");

  const Texts order = {"B2", "AU", "A", "BM", "B", "L", "C", "D"};
  MustLoad(Path("d"));
  EXPECT_EQ(order, Staged());
  EXPECT_EQ(Texts({"A", "AU", "B", "B2", "BM", "C", "D", "L"}),
            Column("SELECT cor_codigo FROM dosacor_coral ORDER BY 1"));

  // A delivery reached through a link is walked like the folder itself.
  MustLoad(Path("pasta-link"));
  EXPECT_EQ(order, Staged());
  EXPECT_EQ("8", db_->Value("SELECT COUNT(*) FROM dosacor_coral"));
}

// The walk keeps no file open; each is opened again for its turn and must be the file walked.
// Whatever takes a name's place before the file's turn (a link to a secret, a FIFO, another file,
// nothing) stops the run by name, the earlier import left as it was, and the run never waits on a
// FIFO or reads through the link.
TEST_F(CoralLoaderTest, FilesReplacedAfterTheWalkStopTheRun) {
  Write("full/a.txt", {Colour("FULL")});
  Write("fora/segredo.txt", {Secret()});
  struct Case {
    std::string what;
    std::function<void()> replace;
  } cases[] = {
      {"a link to a secret",
       [&] {
         Link("../fora/segredo.txt", "d/b.new");
         EXPECT_EQ(0, ::rename(Path("d/b.new").c_str(), Path("d/b.txt").c_str()));
       }},
      {"a FIFO",
       [&] {
         EXPECT_EQ(0, ::unlink(Path("d/b.txt").c_str()));
         EXPECT_EQ(0, ::mkfifo(Path("d/b.txt").c_str(), 0600));
       }},
      {"another file",
       [&] {
         Write("d/b.new", {Colour("OTHER")});
         EXPECT_EQ(0, ::rename(Path("d/b.new").c_str(), Path("d/b.txt").c_str()));
       }},
      {"nothing", [&] { EXPECT_EQ(0, ::unlink(Path("d/b.txt").c_str())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path("d"));
    for (const char* colour : {"A", "B", "C"})
      Write("d/" + Lower(colour) + ".txt", {Colour(colour)});
    MustLoad(Path("full"));
    bool swapped = false;
    // Told while the first file streams, after the walk and before any other file's turn.
    handle_->SetProgress([&](const std::string&, uint64_t, uint64_t) {
      if (!std::exchange(swapped, true)) c.replace();
    });
    EXPECT_EQ("o arquivo \"" + Path("d/b.txt") + "\" foi trocado depois de lida a pasta",
              Load(Path("d")).message());
    handle_->SetProgress(nullptr);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(Texts({"FULL"}), Staged());
    EXPECT_EQ(Texts({"FULL"}), Column("SELECT cor_codigo FROM dosacor_coral ORDER BY 1"));
  }
}

TEST_F(CoralLoaderTest, StartNamingAFileOrAFolderWithoutTxtFiles) {
  Write("full/a.txt", {Colour("FULL")});
  Write("one.txt", {Colour("ONE"), Colour("TWO")});
  Write("one.csv", {Colour("CSV")});
  Write("none/a.csv", {Colour("CSV")});
  Write("none/x.txt/a.csv", {Colour("CSV")});
  // A path that leaves nothing to load changes nothing, the staged lines included.
  struct Case {
    std::string pasta;
    Texts staged;
    std::string error;
  } cases[] = {
      {Path("one.txt"), {"ONE", "TWO"}, ""},
      {Path("one.csv"),
       {"FULL"},
       "\"" + Path("one.csv") + "\" não é uma pasta nem um arquivo .txt da Coral; nada foi mudado"},
      {Path("none"),
       {"FULL"},
       "a pasta \"" + Path("none") +
           "\" não tem nenhum arquivo .txt da Coral, só 2 arquivos de outro tipo; nada foi mudado"},
  };
  for (const Case& c : cases) {
    MustLoad(Path("full"));
    EXPECT_EQ(c.error, Load(c.pasta).message()) << c.pasta;
    EXPECT_EQ(c.staged, Staged()) << c.pasta;
    EXPECT_EQ(c.staged, Column("SELECT cor_codigo FROM dosacor_coral ORDER BY 1")) << c.pasta;
  }
}

TEST_F(CoralLoaderTest, StagesTrimmedUpperCasedColumnsAndLeavesTheOthersNull) {
  Line padded;
  padded.recordid = " 7 ";
  padded.colorid = " cr 10 ";
  padded.base = " a ";
  padded.can = " 3600 ";
  padded.product = " acr\xEDlico fosco ";
  padded.tinters = {" aa ", "  ", "bb", "", "\xE9x"};
  padded.shots = {" 12,5 ", "3", "", "0", "1.5"};
  padded.colorname = "  Azul C\xE9u  ";
  dir_.Write("d/1.txt", kCoralHeader + Text(padded));

  // Whatever the first line holds, it is a header; carriage returns stay in the last field.
  Line crlf;
  crlf.recordid = "8";
  crlf.colorname = "Cor \"Especial\"";
  Line first = crlf;
  first.recordid = "99";
  dir_.Write("d/2.txt", Text(first, "\r\n") + Text(crlf, "\r\n"));
  dir_.Write("d/3.txt", kCoralHeader);

  MustLoad(Path("d"));
  std::vector<Row> rows = db_->Rows("SELECT * FROM stg_coral");
  auto filler = [](Row row) {
    row.insert(row.begin() + 2, std::nullopt);      // notation
    row.insert(row.begin() + 16, 7, std::nullopt);  // sourcefile to ggrp
    row.insert(row.end(), 4, std::nullopt);         // idprodbase to notes
    return row;
  };
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(filler({"7", "CR 10", "A", "3600", "ACRÍLICO FOSCO", "AA", std::nullopt, "BB",
                    std::nullopt, "ÉX", "12.50", "3.00", std::nullopt, "0.00", "1.50", "Azul Céu"}),
            rows[0]);
  EXPECT_EQ(filler({"8", "CR1", "A", "3600", "PROD", "AA", std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, "1.00", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    "Cor \"Especial\""}),
            rows[1]);
}

TEST_F(CoralLoaderTest, LabelsThePackageByCanSize) {
  std::vector<Line> lines;
  for (const char* can : {"800", "3200", "3600", "18000", "900", ""}) {
    Line line = Colour(std::string("L") + can);
    line.can = can;
    lines.push_back(line);
  }
  Write("d/a.txt", lines);
  MustLoad(Path("d"));
  std::vector<Row> expected = {
      {"L", std::nullopt, std::nullopt, "1"},      {"L800", "0,8 LTS", "302C38204C5453", "0"},
      {"L900", "900 ML", "393030204D4C", "0"},     {"L3200", "GALÃO", "47414CC34F", "0"},
      {"L3600", "3,6 LTS", "332C36204C5453", "0"}, {"L18000", "18 L", "3138204C", "0"},
  };
  EXPECT_EQ(expected, db_->Rows("SELECT cor_codigo, embalagem, HEX(embalagem), id IS NULL "
                                "FROM dosacor_coral ORDER BY capacidade"));
  EXPECT_EQ(Texts({"CORAL"}), Column("SELECT DISTINCT colecao FROM dosacor_coral"));
  EXPECT_EQ(std::nullopt, db_->Value("SELECT capacidade FROM dosacor_coral WHERE "
                                     "cor_codigo = 'L'"));
}

TEST_F(CoralLoaderTest, OneRowPerPairWithATinterAndShotsAboveZero) {
  Line m = Colour("M");
  m.tinters = {"AA", "BB", "CC", "", "DD"};
  m.shots = {"10", "1,25", "0.01", "5", ""};
  Line n = Colour("N");
  n.tinters = {"EE", "FF", "GG", "HH", " "};
  n.shots = {"0", "-1", "2,5", "0,00", "4"};
  Write("d/a.txt", {m, n});
  MustLoad(Path("d"));
  std::vector<Row> expected = {
      {"M", "AA", "3.08"},
      {"M", "BB", "0.39"},
      {"M", "CC", "0.00"},
      {"N", "GG", "0.77"},
  };
  EXPECT_EQ(expected,
            db_->Rows("SELECT cor_codigo, corante, mls FROM dosacor_coral ORDER BY 1, 2"));
}

TEST_F(CoralLoaderTest, LinesKeepTheirOwnPairsAndShareTheFormulaId) {
  Line x = Colour("X");
  x.recordid = "5";
  x.tinters = {"AA", "BB"};
  x.shots = {"1", "2"};
  Line x_small = x;
  x_small.can = "800";
  Line z = Colour("Z");
  z.recordid = "6";
  z.tinters = {"DD"};
  Line w = Colour("W");
  w.recordid = "6";
  w.tinters = {"EE"};
  Line no_record = Colour("V");
  no_record.recordid = "";
  Write("d/a.txt", {x, x_small, z, w, no_record});
  // Another file of the delivery: the same record number, and the same formula as x.
  Line y = Colour("Y");
  y.recordid = "5";
  y.tinters = {"CC"};
  Line x_again = x;
  x_again.recordid = "5";
  x_again.colorname = "Outro nome";
  x_again.tinters = {"FF"};
  Write("d/b.txt", {y, x_again});

  MustLoad(Path("d"));
  std::vector<Row> expected = {
      {"W", "3600", "EE"}, {"X", "800", "AA,BB"}, {"X", "3600", "AA,BB,FF"},
      {"Y", "3600", "CC"}, {"Z", "3600", "DD"},
  };
  EXPECT_EQ(expected, db_->Rows("SELECT cor_codigo, capacidade, GROUP_CONCAT(corante ORDER BY "
                                "corante) FROM dosacor_coral GROUP BY 1, 2 ORDER BY 1, 2"));
  std::vector<Row> ids = {
      {"800", "1", load::Md5Hex("X|PROD|A|800")},
      {"3600", "1", load::Md5Hex("X|PROD|A|3600")},
  };
  EXPECT_EQ(ids, db_->Rows("SELECT capacidade, COUNT(DISTINCT id), MIN(id) FROM dosacor_coral "
                           "WHERE cor_codigo = 'X' GROUP BY 1 ORDER BY 1"));
}

TEST_F(CoralLoaderTest, AnyFileNameLoads) {
  const std::pair<const char*, const char*> files[] = {
      {"d/a\"b.txt", "QUOTE"},
      {"d/a'b.txt", "APOSTROPHE"},
      {"d/c\\d.txt", "BACKSLASH"},
      {"d/e;f.txt", "SEMICOLON"},
      {"d/g\th.txt", "TAB"},
      {"d/i ação.txt", "ACCENT"},
      {"d/forma\xe7\xe3o.txt", "LATIN1"},
      {"d/n\u00a0b.txt", "NBSP"},
      {"d/n\nl.txt", "NEWLINE"},
      {"d/s\ab.txt", "BEL"},
      {"d/z\x1az.txt", "CTRLZ"},
      {"d/r\rc.txt", "CR"},
  };
  Texts want;
  for (const auto& [name, colour] : files) {
    Write(name, {Colour(colour)});
    want.push_back(colour);
  }
  MustLoad(Path("d"));
  Texts staged = Staged();
  std::sort(staged.begin(), staged.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, staged);
}

TEST_F(CoralLoaderTest, AnotherRunOfTheBrandInTheSameDatabaseStopsItBeforeAnyChange) {
  Write("d/a.txt", {Colour("OLD")});
  MustLoad(Path("d"));
  Write("e/a.txt", {Colour("NEW")});

  publish::BrandLock other(db::Handle::Open("mysql", db_->params()).value(), "dosacor_coral");
  ASSERT_TRUE(other.Take(Deadline::None()).value());
  EXPECT_EQ(
      "outra importação da Coral está em andamento neste banco; tente de novo quando ela terminar",
      Load(Path("e")).message());
  EXPECT_EQ(Texts({"OLD"}), Staged());
  EXPECT_EQ(Texts({"OLD"}), Column("SELECT cor_codigo FROM dosacor_coral"));

  other.Release(Deadline::None());
  MustLoad(Path("e"));
  EXPECT_EQ(Texts({"NEW"}), Column("SELECT cor_codigo FROM dosacor_coral"));
}

TEST_F(CoralLoaderTest, ResetTablesCreatesAndEmptiesBoth) {
  coralLoader loader;
  ASSERT_TRUE(loader.ResetTables(Deadline::None(), *handle_).ok());
  Write("d/a.txt", {Colour("A")});
  MustLoad(Path("d"));
  Status reset = loader.ResetTables(Deadline::None(), *handle_);
  EXPECT_TRUE(reset.ok()) << reset.message();
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM stg_coral"));
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM dosacor_coral"));
}

// Runs the tool itself, where the exit status and the message matter.
class CoralRunTest : public CoralTest {
 protected:
  Texts Staged() const { return Column("SELECT colorid FROM stg_coral ORDER BY 1"); }
  testing::RunOutput Run(const std::string& pasta,
                         const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"-maquina", "coral", "-pasta", pasta};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }
};

TEST_F(CoralRunTest, FolderThatDoesNotExistIsAFatalStopInTheOperatorsWords) {
  testing::RunOutput run = Run("faltando");
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("a pasta \"faltando\" não existe; confira o caminho dado em -pasta",
            testing::LastLogMessage(run.err));
  EXPECT_EQ("2", db_->Value("SELECT COUNT(*) FROM information_schema.tables WHERE "
                            "table_schema = DATABASE() AND table_name IN ('stg_coral', "
                            "'dosacor_coral')"));
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM dosacor_coral"));
}

// A link in a delivery could pull any file the run can read into the database: links are left
// out unopened, wherever they point, and a strict run refuses the delivery. A hard link is a
// regular file and loads.
TEST_F(CoralRunTest, LinksAreLeftOutAndNothingTheyNameReachesTheServer) {
  Write("antes/a.txt", {Colour("ANTES")});
  Write("fora/segredo.txt", {Secret()});
  Write("fora/h.txt", {Colour("H")});
  struct Entry {
    std::string name;    // in the delivery
    std::string target;  // of the symbolic link `name` is; empty for a file
    std::string colour;  // what it stages; empty when left out
  } entries[] = {
      {"a.txt", "", "A"},
      {"b.txt", "../fora/segredo.txt", ""},  // a file outside
      {"c.txt", "a.txt", ""},                // a file inside
      {"env.txt", "../.env", ""},            // the run's own settings
      {"f.txt", "nada.txt", ""},             // nothing
      {"h.txt", "", "H"},                    // a hard link to a file outside
      {"sub/e.txt", "../../fora/segredo.txt", ""},
  };
  for (const Entry& e : entries) {
    if (!e.target.empty()) {
      if (e.name.find('/') != std::string::npos) dir_.Write("d/sub/.keep", "");
      Link(e.target, "d/" + e.name);
    } else if (e.name == "h.txt") {
      ASSERT_EQ(0, ::link(Path("fora/h.txt").c_str(), Path("d/h.txt").c_str()));
    } else {
      Write("d/" + e.name, {Colour(e.colour)});
    }
  }
  ASSERT_EQ(0, Run("antes").status);
  const std::string json = Path("relatorio.json");

  testing::RunOutput strict = Run("d", {"-estrito"});
  EXPECT_EQ(1, strict.status);
  EXPECT_EQ("modo estrito: \"d/b.txt\" é um link simbólico; ficou de fora",
            testing::LastLogMessage(strict.err));
  EXPECT_EQ(Texts({"ANTES"}), Column("SELECT cor_codigo FROM dosacor_coral"));

  testing::RunOutput run = Run("d", {"-relatorio", json, "-limite-remocao", "100"});
  ASSERT_EQ(0, run.status) << run.err;
  std::ifstream in(json);
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json findings = nlohmann::json::parse(report)["constatacoes"];
  Texts staged;
  for (const Entry& e : entries) {
    if (!e.colour.empty()) {
      staged.push_back(e.colour);
      continue;
    }
    const std::string line = "\"d/" + e.name + "\" é um link simbólico; ficou de fora";
    EXPECT_NE(std::string::npos, run.err.find("atenção: " + line + "\n")) << run.err;
    EXPECT_NE(findings.end(), std::find(findings.begin(), findings.end(), line)) << report;
  }
  EXPECT_EQ(staged, Staged());
  EXPECT_EQ(staged, Column("SELECT cor_codigo FROM dosacor_coral ORDER BY 1"));
  const std::string password = db_->params().password;
  for (const std::string& secret : {std::string("hunter2"), std::string("SEGREDO"), password}) {
    EXPECT_EQ(std::string::npos, run.err.find(secret));
    EXPECT_EQ(std::string::npos, report.find(secret));
  }
}

// Holds a write lease on the file at `path` while it lives: opening the file without waiting then
// fails ("resource temporarily unavailable"), as it does while a file server hands the file to
// a writer.
class WriteLease {
 public:
  explicit WriteLease(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    ::signal(SIGIO, SIG_IGN);  // how the holder is told that someone wants the file
    taken_ = fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) == 0;
  }
  ~WriteLease() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool taken() const { return taken_; }

 private:
  int fd_;
  bool taken_ = false;
};

// Side by side, the files after the failing one may already be loaded: they must not stay, nor
// those before it: stg_coral keeps the lines of the last import. The failing file is one that the
// walk could not open: its load fails with the system's error in its turn.
TEST_F(CoralRunTest, FailedFileKeepsThePreviousFormulasAndStagedLines) {
  Write("good/a.txt", {Colour("G1"), Colour("G2")});
  Write("bad/a.txt", {Colour("A")});
  Write("bad/b.txt", {Colour("B")});
  Write("bad/c.txt", {Colour("C")});
  Write("bad/d.txt", {Colour("D")});
  Write("bad/e.txt", {Colour("E")});
  // Side by side, the rows may come in another order.
  const std::string kFormulas = "SELECT * FROM dosacor_coral ORDER BY cor_codigo";
  for (const char* connections : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("-conexoes ") + connections);
    ASSERT_EQ(0, Run("good", {"-conexoes", connections, "-forcar"}).status);
    std::vector<Row> previous = db_->Rows(kFormulas);
    ASSERT_EQ(2u, previous.size());

    testing::RunOutput run;
    {
      WriteLease lease(Path("bad/c.txt"));
      ASSERT_TRUE(lease.taken());
      run = Run("bad", {"-conexoes", connections});
    }
    EXPECT_EQ(1, run.status);
    EXPECT_EQ("open bad/c.txt: resource temporarily unavailable", testing::LastLogMessage(run.err));
    EXPECT_EQ(previous, db_->Rows(kFormulas));
    EXPECT_EQ(Texts({"G1", "G2"}), Column("SELECT colorid FROM stg_coral ORDER BY 1"));
    // The first import keeps no previous catalogue, and the forced ones after it found the live
    // catalogue itself, so they swapped nothing.
    const Texts tables = {"dosacor_coral", "dosacor_historico", "dosacor_trava", "stg_coral"};
    EXPECT_EQ(tables,
              Column("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                     "DATABASE() ORDER BY 1"));

    ASSERT_EQ(0, Run("good").status);
    EXPECT_EQ(previous, db_->Rows(kFormulas));
  }
}

TEST_F(CoralRunTest, TerminalShowsEachFileInTurnThenTheForming) {
  Write("d/a.txt", {Colour("A")});
  Write("d/sub/b.txt", {Colour("B")});
  testing::RunOutput run =
      testing::RunDosacor({"-maquina", "coral", "-pasta", "d"}, dir_.path(), {},
                          /*stderr_on_terminal=*/true);
  EXPECT_EQ(0, run.status) << run.err;
  size_t first = run.err.find("\r[1/2] \"a.txt\"  ");
  size_t second = run.err.find("\r[2/2] \"b.txt\"  ");
  size_t forming = run.err.find("\rformando as fórmulas da Coral  0:00");
  EXPECT_NE(std::string::npos, first) << run.err;
  EXPECT_LT(first, second) << run.err;
  EXPECT_LT(second, forming) << run.err;
  EXPECT_NE(std::string::npos, forming) << run.err;
}

}  // namespace
}  // namespace dosacor::loader
