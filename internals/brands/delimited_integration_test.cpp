/*
 * Runs the import tool on CSV files of the delimited brands against a scratch database and
 * compares the published tables with rows written out by hand. One set of raw latin1 lines goes
 * through FileText, which lays it out as a brand's file, then through Run, and Rows reads back
 * what Expected foretells, ids included. Tests that loop over kBrands repeat this for each brand
 * and layout. Others check what stays in the tables when a run is refused, locked out or held up
 * by another session.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <thread>

#include "internals/load/client_ids.h"
#include "internals/publish/brand_lock.h"
#include "pkg/db/db.h"
#include "testing/database.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::loader {
namespace {

using testing::Row;
using testing::RunOutput;

// One formula line with the raw latin1 bytes of its stored fields, quotes and escapes included.
struct Line {
  // Capacity and amount are text too, so that a test can put quotes, blanks or a decimal comma in
  // them just as a file would.
  std::string colecao, codigo, nome, produto, base, embalagem, capacidade, corante, vmls;
};

// kSw is kIquine with an ounce field before the amount; kCanonical has neither that field nor the
// notice.
enum class Layout { kIquine, kSw, kCanonical };

// The brand file of `lines`: a header, then each line in the layout's field order, the notice and
// ounce fields filled in where the layout has them.
// A published table's layout without the seal that names its delivery (its comment, which an
// import gives it), once the seal is seen to be there.
std::string WithoutSeal(const std::optional<std::string>& layout) {
  // The pattern is tied to the end of the text, so the seal must be the last thing in the layout.
  // A missing layout counts as empty text and fails the expectation below.
  static const std::regex seal(" COMMENT='dosacor entrega [0-9a-f]{64}'$");
  EXPECT_TRUE(std::regex_search(layout.value_or(""), seal)) << layout.value_or("");
  return std::regex_replace(layout.value_or(""), seal, "");
}

// Without lines it gives the header alone, which the header-only test relies on. The last line
// gets its line end too.
std::string FileText(Layout layout, const std::vector<Line>& lines, const std::string& eol) {
  std::string text =
      layout == Layout::kCanonical
          ? "colecao;cor_codigo;cor_nome;produto;base;embalagem;capacidade;corante;ml"
          : "colecao;cor_codigo;cor_nome;aviso;produto;base;embalagem;capacidade;"
            "corante;" +
                std::string(layout == Layout::kSw ? "oz;" : "") + "ml";
  text += eol;
  for (const Line& l : lines) {
    text += l.colecao + ";" + l.codigo + ";" + l.nome + ";";
    // The semicolon inside the quotes would shift every later field by one if the quotes were not
    // honoured.
    if (layout != Layout::kCanonical) text += "\"aviso; leia\";";
    text +=
        l.produto + ";" + l.base + ";" + l.embalagem + ";" + l.capacidade + ";" + l.corante + ";";
    // The ounces are read into a variable and not stored, so one fixed text does for all rows.
    if (layout == Layout::kSw) text += "0,017;";
    text += l.vmls + eol;
  }
  return text;
}

// Quoted fields with a semicolon, a quoted amount, 12,5, latin1 accents (\xE9 é, \xED í, \xE1 á,
// \xEA ê, \xF3 ó), blanks and mixed case, \N, bare NULL and quoted "NULL".
const std::vector<Line> kLines = {
    {" Tons do Brasil ", "iq-1021", "\" Azul C\xE9u; Claro \"", "acr\xEDlico fosco", " p ", "0,9 L",
     "900", "azul ftalo", "\"0,5\""},
    {"Tons do Brasil", "IQ-1021", "Azul C\xE9u", "Acr\xEDlico Fosco", "P", "0,9 L", "900", "preto",
     "12,5"},
    {"\\N", "IQ-2000", "NULL", "\"NULL\"", "b", "\\N", "3600", "Branco", "1,25"},
    {"tons", "IQ-3005", " P\xEAssego Suave ", "l\xE1tex pl\xE1stico", "t", "18 l", "18000",
     "amarelo \xF3xido", "\"0,25\""},
};

class DelimitedTest : public testing::ScratchTest {
 protected:
  RunOutput Run(const std::string& machine, const std::string& file,
                std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-maquina", machine, "-arquivo", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  // The colourant is part of the order because IQ-1021 has two rows: AZUL FTALO must come before
  // PRETO, as Expected lists them.
  std::vector<Row> Rows(const std::string& table) {
    return db_->Rows(
        "SELECT colecao, cor_codigo, cor_nome, produto, base, embalagem, capacidade, corante, mls, "
        "id FROM " +
        table + " ORDER BY cor_codigo, corante, mls");
  }

  // The MD5 of `text` (UTF-8 here) taken over its latin1 bytes, as the table stores the parts.
  std::string Md5Latin1(const std::string& text) {
    // The server converts the text, and the cast to BINARY has the latin1 bytes come back as they
    // are instead of being converted for the connection. É is then the single byte C9, where UTF-8
    // has two, so the digest differs from that of the UTF-8 text.
    return load::Md5Hex(
        db_->Value("SELECT CAST(CONVERT('" + text + "' USING latin1) AS BINARY)").value());
  }

  // What kLines must become, in the order Rows gives: blanks trimmed, every text but cor_nome in
  // capitals, and "0,5" stored as 0.50. A bare NULL or \N is an SQL NULL, while the quoted "NULL"
  // stays a word, as the product of IQ-2000 shows.
  std::vector<Row> Expected() {
    // Both IQ-1021 lines share one id, because the key leaves the colourant out. Their raw texts
    // differ in case and blanks, so equal ids also show that the key is taken from the normalised
    // fields.
    const std::string formula1 = Md5Latin1("IQ-1021|ACRÍLICO FOSCO|P|900");
    return {
        {"TONS DO BRASIL", "IQ-1021", "Azul Céu; Claro", "ACRÍLICO FOSCO", "P", "0,9 L", "900",
         "AZUL FTALO", "0.50", formula1},
        {"TONS DO BRASIL", "IQ-1021", "Azul Céu", "ACRÍLICO FOSCO", "P", "0,9 L", "900", "PRETO",
         "12.50", formula1},
        {std::nullopt, "IQ-2000", std::nullopt, "NULL", "B", std::nullopt, "3600", "BRANCO", "1.25",
         Md5Latin1("IQ-2000|NULL|B|3600")},
        {"TONS", "IQ-3005", "Pêssego Suave", "LÁTEX PLÁSTICO", "T", "18 L", "18000",
         "AMARELO ÓXIDO", "0.25", Md5Latin1("IQ-3005|LÁTEX PLÁSTICO|T|18000")},
    };
  }
};

struct Brand {
  // The name is the brand as the messages spell it; the machine is the word given to -maquina.
  std::string machine, table, name;
  Layout layout;
};

// Suvinil appears once for each layout it takes. Both go into the same table, so in a loop that
// imports, its second turn starts on what the first one left.
const Brand kBrands[] = {
    {"iquine", "dosacor_iquine", "Iquine", Layout::kIquine},
    {"sw", "dosacor_sw", "Sherwin-Williams", Layout::kSw},
    {"suvinil", "dosacor_suvinil", "Suvinil", Layout::kSw},
    {"suvinil", "dosacor_suvinil", "Suvinil", Layout::kCanonical},
};

// Each file is imported twice, so a load that added to the table instead of replacing its rows
// would show them double.
TEST_F(DelimitedTest, LoadsEveryFieldNormalisedAndTwiceGivesTheRowsOnce) {
  for (const Brand& b : kBrands) {
    SCOPED_TRACE(b.table + (b.layout == Layout::kCanonical ? " canonical" : ""));
    std::string file = dir_.Write(b.machine + ".csv", FileText(b.layout, kLines, "\r\n"));
    for (int run = 0; run < 2; ++run) {
      // The second time forced, or the history would skip the same delivery.
      RunOutput out = run == 0 ? Run(b.machine, file) : Run(b.machine, file, {"-forcar"});
      ASSERT_EQ(0, out.status) << out.err;
      EXPECT_EQ("Importação da máquina " + b.machine + " concluída",
                testing::LastLogMessage(out.err));
    }
    EXPECT_EQ(Expected(), Rows(b.table));
    // Looks at the stored bytes themselves: LÁTEX PLÁSTICO has 14 characters and must take 14
    // bytes, each Á being C1. Text stored in the wrong character set might still read back well
    // through the connection, and the comparison above would miss it.
    EXPECT_EQ("4CC154455820504CC1535449434F",
              db_->Value("SELECT HEX(produto) FROM " + b.table + " WHERE cor_codigo = 'IQ-3005'"));
  }
  // The forced run found the live catalogue itself and swapped nothing: only Suvinil, whose second
  // layout was a delivery of its own, has a previous catalogue.
  EXPECT_EQ((std::vector<Row>{{"dosacor_historico"},
                              {"dosacor_iquine"},
                              {"dosacor_suvinil"},
                              {"dosacor_suvinil_anterior"},
                              {"dosacor_sw"},
                              {"dosacor_trava"}}),
            db_->Rows("SHOW TABLES"));
}

// Compares the whole text the server gives for the table, so a change to a column's type, length,
// default or order, or to an index, fails here.
TEST_F(DelimitedTest, CreatesTheFormulaTableLayout) {
  ASSERT_EQ(0, Run("iquine", dir_.Write("f.csv", FileText(Layout::kIquine, kLines, "\n"))).status);
  // Each server writes the same layout its own way: MySQL drops the integer's display width and
  // the default collation.
  const bool mysql = testing::TestServerIsMysql();
  EXPECT_EQ(std::string("CREATE TABLE `dosacor_iquine` (\n"
                        "  `colecao` varchar(60) DEFAULT NULL,\n"
                        "  `cor_codigo` varchar(40) DEFAULT NULL,\n"
                        "  `cor_nome` varchar(200) DEFAULT NULL,\n"
                        "  `produto` varchar(200) DEFAULT NULL,\n"
                        "  `base` varchar(10) DEFAULT NULL,\n"
                        "  `embalagem` varchar(40) DEFAULT NULL,\n"
                        "  `capacidade` ") +
                (mysql ? "int" : "int(11)") +
                " DEFAULT NULL,\n"
                "  `corante` varchar(40) DEFAULT NULL,\n"
                "  `mls` decimal(10,2) DEFAULT NULL,\n"
                "  `id` char(36) DEFAULT NULL,\n"
                "  KEY `idx_cor_codigo` (`cor_codigo`),\n"
                "  KEY `idx_produto` (`produto`),\n"
                "  KEY `idx_prod_base_cap` (`produto`,`base`,`capacidade`)\n"
                ") ENGINE=InnoDB DEFAULT CHARSET=latin1" +
                (mysql ? "" : " COLLATE=latin1_swedish_ci"),
            WithoutSeal(db_->Rows("SHOW CREATE TABLE dosacor_iquine")[0][1]));
}

// The table is made beforehand with differences from the tool's own layout: cor_nome is TEXT, mls
// has three decimals, id is shorter, there are no indexes, and obs is a column that no file fills.
// The import must replace the rows and keep all of that.
TEST_F(DelimitedTest, KeepsTheLayoutOfAnExistingTable) {
  db_->Exec(
      "CREATE TABLE dosacor_sw (colecao VARCHAR(60), cor_codigo VARCHAR(40), cor_nome TEXT, "
      "produto VARCHAR(200), base VARCHAR(10), embalagem VARCHAR(40), capacidade INT, corante "
      "VARCHAR(40), mls DECIMAL(10,3), id CHAR(32), obs VARCHAR(20) DEFAULT 'x') CHARSET=latin1");
  // Read back from the server and not copied from the statement above, since the server writes a
  // layout in its own words.
  std::string before = db_->Rows("SHOW CREATE TABLE dosacor_sw")[0][1].value();
  ASSERT_EQ(0, Run("sw", dir_.Write("f.csv", FileText(Layout::kSw, kLines, "\n"))).status);
  EXPECT_EQ(before, WithoutSeal(db_->Rows("SHOW CREATE TABLE dosacor_sw")[0][1]));
  // The values show that the rows really went through the old layout: 0,5 is stored as 0.500, and
  // obs takes its default because the load does not name it.
  EXPECT_EQ((std::vector<Row>{{"0.500", "x"}, {"12.500", "x"}, {"1.250", "x"}, {"0.250", "x"}}),
            db_->Rows("SELECT mls, obs FROM dosacor_sw ORDER BY cor_codigo, corante"));
}

// The refused run must leave the earlier rows in place. The same file is then accepted with
// -permitir-vazia, so it was the lack of rows that stopped the first attempt.
TEST_F(DelimitedTest, HeaderOnlyFileLeavesTheTableEmptyOnlyWhenAllowed) {
  for (const Brand& b : kBrands) {
    SCOPED_TRACE(b.table);
    ASSERT_EQ(0, Run(b.machine, dir_.Write("f.csv", FileText(b.layout, kLines, "\n"))).status);
    const std::string rows = db_->Value("SELECT COUNT(*) FROM " + b.table).value_or("NULL");
    const std::string header = dir_.Write("h.csv", FileText(b.layout, {}, "\r\n"));
    RunOutput out = Run(b.machine, header);
    EXPECT_EQ(1, out.status) << out.err;
    EXPECT_EQ(rows, db_->Value("SELECT COUNT(*) FROM " + b.table));
    out = RunTool({"-maquina", b.machine, "-arquivo", header, "-permitir-vazia"});
    EXPECT_EQ(0, out.status) << out.err;
    EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM " + b.table));
  }
}

// A closing quote counts only when a field or line end follows it. If a CRLF file were read as
// ending its lines in LF, the quote would be followed by \r, the field would run on into the next
// line, and fewer than three rows would be stored.
TEST_F(DelimitedTest, QuotedAmountsAtLineEndsLoadEveryLine) {
  const std::vector<Line> lines = {
      {"c", "A1", "n", "p", "b", "e", "900", "k1", "\"0,5\""},
      {"c", "A2", "n", "p", "b", "e", "900", "k2", "\"12,5\""},
      {"c", "A3", "n", "p", "b", "e", "900", "k3", "\"1,25\""},
  };
  for (const std::string eol : {"\r\n", "\n"}) {
    SCOPED_TRACE(::testing::PrintToString(eol));
    ASSERT_EQ(0, Run("iquine", dir_.Write("f.csv", FileText(Layout::kIquine, lines, eol))).status);
    EXPECT_EQ((std::vector<Row>{{"A1", "0.50"}, {"A2", "12.50"}, {"A3", "1.25"}}),
              db_->Rows("SELECT cor_codigo, mls FROM dosacor_iquine ORDER BY cor_codigo"));
  }
}

// The path goes to the server inside an SQL literal, so the names hold what could break one:
// quotes, a backslash, a newline, a semicolon and the byte 1A. The second name is not valid UTF-8,
// so the path must be passed on byte for byte.
TEST_F(DelimitedTest, AnyFileNameLoads) {
  const std::string names[] = {
      "pasta com espa\xC3\xA7o/a b\\c\"d.csv",
      "forma\xe7\xe3o.csv",
      "n\u00a0b.csv",
      "t\tb.csv",
      "n\nl.csv",
      "b\ael.csv",
      "a'b;c.csv",
      "z\x1a.csv",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(::testing::PrintToString(name));
    RunOutput out = Run("iquine", dir_.Write(name, FileText(Layout::kIquine, kLines, "\r\n")));
    ASSERT_EQ(0, out.status) << out.err;
    EXPECT_EQ(Expected(), Rows("dosacor_iquine"));
    // The next name brings the same contents, so the table is emptied here: rows found after the
    // next run can only be its own.
    db_->Exec("TRUNCATE dosacor_iquine");
  }
}

TEST_F(DelimitedTest, FailedRunKeepsThePreviousRows) {
  for (const Brand& b : kBrands) {
    SCOPED_TRACE(b.table);
    ASSERT_EQ(0, Run(b.machine, dir_.Write("f.csv", FileText(b.layout, kLines, "\n"))).status);
    const std::string missing = dir_.path() + "/sem arquivo.csv";
    RunOutput out = Run(b.machine, missing);
    EXPECT_EQ(1, out.status);
    EXPECT_EQ("o arquivo \"" + missing + "\" não existe; confira o caminho dado em -arquivo",
              testing::LastLogMessage(out.err));
    // The rows imported before the refusal must still be the live ones, and the failed run may
    // leave no work table behind.
    EXPECT_EQ(Expected(), Rows(b.table));
    EXPECT_EQ("0", db_->WorkTables());
  }
}

// The file the user names is opened once and may be a link; a FIFO or a folder is refused at once
// instead of holding the run until something writes to it.
TEST_F(DelimitedTest, NamedFileMayBeALinkButMustBeARegularFile) {
  const std::string file = dir_.Write("f.csv", FileText(Layout::kIquine, kLines, "\n"));
  const std::string link = dir_.path() + "/link.csv", fifo = dir_.path() + "/fifo.csv";
  // The link's target is relative to the link's own folder, so it resolves whatever directory the
  // tool runs in.
  ASSERT_EQ(0, ::symlink("f.csv", link.c_str()));
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would never return.
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  struct Case {
    std::string path;
    int status;
    std::string error;  // the run's last line; empty on success
  } cases[] = {
      {link, 0, ""},
      {fifo, 1, "\"" + fifo + "\" não é um arquivo comum; -arquivo pede o arquivo CSV da Iquine"},
      {dir_.path(), 1,
       "\"" + dir_.path() + "\" é uma pasta; -arquivo pede o arquivo CSV da Iquine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RunOutput out = Run("iquine", c.path);
    EXPECT_EQ(c.status, out.status) << out.err;
    if (!c.error.empty()) {
      EXPECT_EQ(c.error, testing::LastLogMessage(out.err));
    }
    // The link loads these rows and the two refusals after it must leave them alone, so the link
    // has to stay the first case.
    EXPECT_EQ(Expected(), Rows("dosacor_iquine"));
  }
}

TEST_F(DelimitedTest, RunFindingTheBrandLockedTouchesNothing) {
  for (const Brand& b : kBrands) {
    SCOPED_TRACE(b.table);
    // The lock is taken on a connection of the test's own, standing in for another import in
    // progress.
    publish::BrandLock other(db::Handle::Open("mysql", db_->params()).value(), b.table);
    ASSERT_TRUE(other.Take(Deadline::None()).value());
    RunOutput out = Run(b.machine, dir_.Write("f.csv", FileText(b.layout, kLines, "\n")));
    EXPECT_EQ(1, out.status);
    EXPECT_EQ("outra importação da " + b.name +
                  " está em andamento neste banco; tente de novo quando ela terminar",
              testing::LastLogMessage(out.err));
    // The refused run was given a file it could have loaded, yet no formula, history or work table
    // exists: it stopped before creating any of them.
    EXPECT_EQ(std::vector<Row>{{"dosacor_trava"}}, db_->Rows("SHOW TABLES"));
    // The last two entries of kBrands share a table, so the second of them can take the lock only
    // if it is free again.
    other.Release(Deadline::None());
  }
}

// A first run held up at the table by another session keeps the brand's lock; a second run gives
// up at once and the first one's rows are what stays.
TEST_F(DelimitedTest, ConcurrentRunFailsFastAndLeavesTheFirstResult) {
  // The table has to exist before the blocker can lock it.
  ASSERT_EQ(0,
            Run("iquine", dir_.Write("old.csv", FileText(Layout::kIquine, kLines, "\n"))).status);
  // Each run brings a different single row, so the row left at the end tells whose delivery was
  // published.
  const std::string first = dir_.Write("first.csv", FileText(Layout::kIquine, {kLines[1]}, "\n"));
  const std::string second = dir_.Write("second.csv", FileText(Layout::kIquine, {kLines[2]}, "\n"));

  // Declared first so that, should an assertion end the test early, the blocker's connection
  // closes before the futures wait for their runs.
  std::future<RunOutput> held, late;
  auto blocker = db::Handle::Open("mysql", db_->params()).value();
  // The table lock belongs to this session and stops the first run when it reaches the live table,
  // by which time that run holds the brand's lock.
  ASSERT_TRUE(blocker->Exec(Deadline::None(), "LOCK TABLES dosacor_iquine WRITE").ok());
  held = std::async(std::launch::async, [&] {
    // This delivery has one row where the table has four, hence the options on removals that the
    // other run does without.
    return Run("iquine", first, {"-limite-remocao", "100", "-permitir-ausentes"});
  });
  const std::string waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                              db_->name() + "' AND STATE = 'Waiting for table metadata lock'";
  // Polls for at most 10 s, 200 times 50 ms, until the server reports a session stuck at the
  // table. Starting the second run before that could let it take the brand's lock first and turn
  // the roles round.
  for (int i = 0; i < 200 && db_->Value(waiting) == "0"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ("1", db_->Value(waiting));
  late = std::async(std::launch::async, [&] { return Run("iquine", second); });
  bool gave_up = late.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Unlocked before the assertion, so that the first run can finish, and its future with it, even
  // when the second run did wait.
  blocker->Exec(Deadline::None(), "UNLOCK TABLES");
  ASSERT_TRUE(gave_up) << "the second run waited for the first";

  RunOutput out = late.get();
  EXPECT_EQ(1, out.status);
  EXPECT_EQ(
      "outra importação da Iquine está em andamento neste banco; tente de novo quando ela terminar",
      testing::LastLogMessage(out.err));
  out = held.get();
  EXPECT_EQ(0, out.status) << out.err;
  // Only the PRETO row of the first file may be there; the second file would have left IQ-2000.
  EXPECT_EQ(std::vector<Row>{Expected()[1]}, Rows("dosacor_iquine"));
}

// Though Suvinil takes two layouts, a file that does not exist must end its run with the same last
// message as another brand's, here with no catalogue in the database yet.
TEST_F(DelimitedTest, SuvinilBothAttemptsFailing) {
  const std::string missing = dir_.path() + "/nada.csv";
  RunOutput out = Run("suvinil", missing);
  EXPECT_EQ(1, out.status);
  EXPECT_EQ("o arquivo \"" + missing + "\" não existe; confira o caminho dado em -arquivo",
            testing::LastLogMessage(out.err));
}

}  // namespace
}  // namespace dosacor::loader
