/*
 * Runs the import tool on malformed deliveries against a real database and compares its exit
 * status, its log messages and the tables it leaves. Two table-driven suites carry most of the
 * cases: deliveries that are only reported by default but may stop a strict run, and deliveries
 * refused in every mode. Each first loads a good catalogue, so that a refusal can be shown to
 * leave it untouched by comparing table checksums. The expected messages are matched whole, so a
 * change of wording in the checks or the report must be made here too. The last tests cover Coral
 * folders, the JSON report and a server that demands primary keys.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::run {
namespace {

using testing::kCoralHeader;
using testing::kIquineHeader;

// One data line in the ten-field Iquine layout. The byte ED is í in latin1, which is what makes
// these files count as latin1 and not UTF-8; the amount is written with a decimal comma, as
// \"1,5\" for 1.5.
std::string IquineLine(const std::string& code, const std::string& amount,
                       const std::string& eol = "\n") {
  return "Tons;" + code + ";Azul;;Acr\xEDlico;P;0,9 L;900;Preto;" + amount + eol;
}

// One data line with the 28 fields of the Coral layout. The id goes into the first two fields, so
// different ids give different lines and equal ids give byte-identical files, which the copy cases
// rely on.
std::string CoralLine(const std::string& id) {
  return id + ";CR" + id + ";N;A;3600;PROD;AA;;;;;2;;;;;f;p;3600;1;d;1;g;Cor;pb;b;t;n\n";
}

// One malformed delivery, and what a run makes of it without and with -estrito.
struct Case {
  std::string name;
  std::string machine;
  std::map<std::string, std::string> files;  // relative name -> content
  std::string input;                         // -arquivo or -pasta
  // Each must equal a whole message once the time stamp is gone; their order and any further
  // messages are not checked.
  std::vector<std::string> lines;            // report lines expected in the default mode
  std::string strict_error;                  // the fatal stop of -estrito; empty: it succeeds too
  std::string after;                         // SELECT over the table after a default run
  std::string after_value;
};

const std::string kGood = std::string(kIquineHeader) + IquineLine("IQ-1", "1,5") +
                          IquineLine("IQ-2", "2,5") + IquineLine("IQ-3", "3,5");

std::vector<Case> Cases() {
  std::string sw_file = "c;c;c;a;p;b;e;cap;cor;oz;ml\n";
  for (int i = 0; i < 3; ++i) {
    sw_file += "Tons;SW-" + std::to_string(i) + ";Azul;;Acr;P;0,9 L;900;Preto;0,017;4,5\n";
  }
  std::string mixed = std::string(kIquineHeader);
  // Puts a CR before the header's final LF, so the header ends in CRLF while the lines added below
  // end in LF. The load must report mixed line ends and still store all three rows.
  mixed.insert(mixed.size() - 1, "\r");
  mixed += IquineLine("IQ-1", "1") + IquineLine("IQ-2", "2") + IquineLine("IQ-3", "3");
  // The previous catalogue in UTF-8: a strict run may not remove half of it.
  std::string utf8_previous;
  // The codes and amounts of kGood again, with í as the two bytes C3 AD instead of ED. The
  // Utf8File case adds IQ-4, whose Ã is C3 83 in the file; the expected HEX 47414CC34F has the
  // single latin1 byte C3, which shows that the text was converted and not stored byte for byte.
  for (const char* line : {"Tons;IQ-1;Azul;;Acr\xC3\xADlico;P;0,9 L;900;Preto;1,5\n",
                           "Tons;IQ-2;Azul;;Acr\xC3\xADlico;P;0,9 L;900;Preto;2,5\n",
                           "Tons;IQ-3;Azul;;Acr\xC3\xADlico;P;0,9 L;900;Preto;3,5\n"}) {
    utf8_previous += line;
  }
  std::string canonical = "c;c;c;p;b;e;cap;cor;ml\n";
  for (int i = 0; i < 5; ++i) {
    canonical += "Tons;SV-" + std::to_string(i) + ";Azul;Acr;B2;0,9 L;900;15,12;1,5" +
                 std::string(i == 2 ? ";;" : "") + "\n";
  }
  return {
      {"BadAmounts",
       "iquine",
       {{"f.csv", std::string(kIquineHeader) + IquineLine("IQ-1", "1,5") +
                      IquineLine("IQ-2", "abc") + IquineLine("IQ-3", "100000000")}},
       "f.csv",
       {"arquivo \"f.csv\": lidas 3, gravadas 3, ignoradas 0, avisos 2",
        "aviso 2: \"f.csv\" linha 4: Warning 1264: Out of range value for column 'mls' at row 3"},
       "modo estrito: o arquivo \"f.csv\" tem 1 linha rejeitada; a linha 3: o campo vmls não é um "
       "número",
       "SELECT mls FROM dosacor_iquine WHERE cor_codigo = 'IQ-3'",
       "99999999.99"},
      {"Utf8File",
       "iquine",
       {{"f.csv", std::string(kIquineHeader) + utf8_previous +
                      "Tons;IQ-4;Azul;;Acr;P;GAL\xC3\x83O;3600;Preto;1\n"}},
       "f.csv",
       {"arquivo \"f.csv\": lidas 4, gravadas 4, ignoradas 0, avisos 0, codificação utf8mb4"},
       "",
       "SELECT HEX(embalagem) FROM dosacor_iquine WHERE cor_codigo = 'IQ-4'",
       "47414CC34F"},
      {"HeaderCrLfBodyLf",
       "iquine",
       {{"f.csv", mixed}},
       "f.csv",
       {"arquivo \"f.csv\": lidas 3, gravadas 3, ignoradas 0, avisos 0, fim de linha misto"},
       "",
       "SELECT COUNT(*) FROM dosacor_iquine",
       "3"},
      {"CanonicalSuvinilWithOneLongLine",
       "suvinil",
       {{"f.csv", canonical}},
       "f.csv",
       {},
       "modo estrito: o arquivo \"f.csv\" tem 1 linha rejeitada; a linha 4: a linha tem 11 campos; "
       "o layout da Suvinil tem 9",
       "SELECT COUNT(*) FROM dosacor_suvinil WHERE base = 'B2' AND corante = '15,12' AND mls = 1.5",
       "5"},
      {"CoralCopy",
       "coral",
       {{"d/interiores.txt", std::string(kCoralHeader) + CoralLine("1")},
        {"d/interiores - Copia.txt", std::string(kCoralHeader) + CoralLine("1")}},
       "d",
       {"atenção: arquivos idênticos: \"d/interiores - Copia.txt\" e \"d/interiores.txt\""},
       "modo estrito: arquivos idênticos: \"d/interiores - Copia.txt\" e \"d/interiores.txt\"",
       "SELECT COUNT(*) FROM dosacor_coral",
       "2"},
      {"CoralThreeCopies",
       "coral",
       {{"d/interiores.txt", std::string(kCoralHeader) + CoralLine("1")},
        {"d/interiores - Copia.txt", std::string(kCoralHeader) + CoralLine("1")},
        {"d/interiores - Copia (2).txt", std::string(kCoralHeader) + CoralLine("1")}},
       "d",
       {"atenção: arquivos idênticos: \"d/interiores - Copia (2).txt\", \"d/interiores - "
        "Copia.txt\" e \"d/interiores.txt\""},
       "modo estrito: arquivos idênticos: \"d/interiores - Copia (2).txt\", \"d/interiores - "
       "Copia.txt\" e \"d/interiores.txt\"",
       "SELECT COUNT(*) FROM dosacor_coral",
       "3"},
  };
}

// A file in the eleven-field Sherwin-Williams layout. It serves as a good previous catalogue and
// also as another brand's file in the refusals.
std::string SwFile(int lines) {
  std::string text = "c;c;c;a;p;b;e;cap;cor;oz;ml\n";
  for (int i = 0; i < lines; ++i) {
    text += "Tons;SW-" + std::to_string(i) + ";Azul;;Acr;P;0,9 L;900;Preto;0,017;4,5\n";
  }
  return text;
}

class ChecksBase : public testing::ScratchTest {
 protected:
  testing::RunOutput Run(const std::string& machine, const std::string& input,
                         std::vector<std::string> extra = {}) {
    // Coral is delivered as a folder, the other brands as a single file. The extra options go
    // last.
    std::vector<std::string> args = {"-maquina", machine,
                                     machine == "coral" ? "-pasta" : "-arquivo", input};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  // The previous catalogue the malformed delivery would replace.
  void LoadPrevious(const std::string& machine) {
    // The files stay in the scratch folder as \"antes\" or \"antes.csv\", and RefusalTest imports
    // them again by those names. A failed ASSERT here leaves only this helper, not the test that
    // called it.
    if (machine == "coral") {
      dir_.Write("antes/a.txt", std::string(kCoralHeader) + CoralLine("9"));
      ASSERT_EQ(0, Run("coral", "antes").status);
    } else {
      // Suvinil takes the Sherwin-Williams layout too.
      ASSERT_EQ(
          0, Run(machine, dir_.Write("antes.csv", machine == "iquine" ? kGood : SwFile(3))).status);
    }
  }
};

// The log lines' messages, without their time stamps.
std::vector<std::string> Messages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    // The stamp with its separator takes 20 characters. A line no longer than that is kept whole,
    // since substr throws when the start lies past the end.
    messages.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return messages;
}

class ChecksTest : public ChecksBase, public ::testing::WithParamInterface<Case> {};

// The strict run goes first, while the previous catalogue is still live, so that a stop can be
// seen to leave it alone; a default run would already have replaced it. The default run is then
// given a removal limit of 100, as some deliveries share no code with the catalogue before them:
// the Suvinil case replaces SW-0 to SW-2 with SV-0 to SV-4.
TEST_P(ChecksTest, ReportsWithoutStrictModeAndStopsWithIt) {
  const Case& c = GetParam();
  LoadPrevious(c.machine);
  for (const auto& [name, content] : c.files) dir_.Write(name, content);
  const std::string table = "dosacor_" + c.machine;
  // Taken before either run. Comparing checksums covers the contents of the table without listing
  // its rows.
  const std::vector<testing::Row> previous = db_->Rows("CHECKSUM TABLE " + table);

  testing::RunOutput strict = Run(c.machine, c.input, {"-estrito"});
  if (c.strict_error.empty()) {
    EXPECT_EQ(0, strict.status) << strict.err;
  } else {
    EXPECT_EQ(1, strict.status) << strict.err;
    // The fatal error must be the last thing logged.
    EXPECT_EQ(c.strict_error, Messages(strict.err).back());
    EXPECT_EQ(previous, db_->Rows("CHECKSUM TABLE " + table));
    // A stopped run must also clear away the work table it was filling.
    EXPECT_EQ("0", db_->WorkTables());
  }

  // Forced: the strict run may have imported this very delivery.
  testing::RunOutput run = Run(c.machine, c.input, {"-forcar", "-limite-remocao", "100"});
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> messages = Messages(run.err);
  EXPECT_EQ("Importação da máquina " + c.machine + " concluída", messages.back());
  for (const std::string& line : c.lines) {
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), line)) << line << "\n"
                                                                                 << run.err;
  }
  EXPECT_EQ(c.after_value, db_->Value(c.after)) << run.err;
}

// GoogleTest takes the name as part of the test's own, so each case needs a unique one made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Malformed, ChecksTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

// A delivery that must not go live, strict or not: another brand's file, or one cut short.
struct Refusal {
  std::string name;
  std::string machine;
  std::map<std::string, std::string> files;  // relative name -> content
  std::string input;                         // -arquivo or -pasta
  // The last message logged, and also the text stored in the history table; it is the same in
  // every mode tried.
  std::string error;
};

// The formulas run from IQ-0, so IQ-n stands on file line n + 2. All share the amount 1,5.
std::string IquineFile(int lines) {
  std::string text = kIquineHeader;
  for (int i = 0; i < lines; ++i) text += IquineLine("IQ-" + std::to_string(i), "1,5");
  return text;
}

std::vector<Refusal> Refusals() {
  const std::string iquine = IquineFile(100);
  // Cut at 97 %, inside a capacity ("900" sent as "90"): a file still being copied.
  const std::string cut = iquine.substr(0, iquine.find(";900;", iquine.find("IQ-97;")) + 3);
  const uint64_t cut_line = std::count(cut.begin(), cut.end(), '\n') + 1;
  std::string ounces = kIquineHeader;
  // The field count is right, so only the check on what the fields hold can refuse this file: \"1
  // oz\" is not a number.
  for (int i = 0; i < 5; ++i) ounces += IquineLine("IQ-" + std::to_string(i), "1 oz");
  const std::string coral = std::string(kCoralHeader) + CoralLine("1") + CoralLine("2");
  // Again ten fields a line, but the ninth, the colourant, is empty in all of them.
  std::string colourless = kIquineHeader;
  for (int i = 0; i < 4; ++i)
    colourless += "Tons;IQ-" + std::to_string(i) + ";Azul;;Acr;P;0,9 L;900;;1,5\n";
  // The cases follow the order of the checks made before loading. The first four have another
  // brand's field count, and the message suggests the brand whose layout fits; in the folder case
  // one such file refuses the delivery although the other is good. The next two have the right
  // count but unusable fields in more than half of the lines. The last two end inside a line.
  return {
      {"SwFileAsIquine",
       "iquine",
       {{"f.csv", SwFile(3)}},
       "f.csv",
       "o arquivo \"f.csv\" tem 11 campos por linha (em 3 das 3 primeiras linhas); o layout da "
       "Iquine tem 10 e o da Sherwin-Williams 11: é um arquivo da Sherwin-Williams? (-maquina sw); "
       "nada foi trocado"},
      {"IquineFileAsSw",
       "sw",
       {{"f.csv", IquineFile(4)}},
       "f.csv",
       "o arquivo \"f.csv\" tem 10 campos por linha (em 4 das 4 primeiras linhas); o layout da "
       "Sherwin-Williams tem 11 e o da Iquine 10: é um arquivo da Iquine? (-maquina iquine); nada "
       "foi trocado"},
      {"CoralFileAsIquine",
       "iquine",
       {{"a.txt", coral}},
       "a.txt",
       "o arquivo \"a.txt\" tem 28 campos por linha (em 2 das 2 primeiras linhas); o layout da "
       "Iquine tem 10 e o da Coral 28: é um arquivo da Coral? (-maquina coral); nada foi trocado"},
      {"IquineFileInACoralFolder",
       "coral",
       {{"d/a.txt", coral}, {"d/b.txt", IquineFile(3)}},
       "d",
       "o arquivo \"d/b.txt\" tem 10 campos por linha (em 3 das 3 primeiras linhas); o layout da "
       "Coral tem 28 e o da Iquine 10: é um arquivo da Iquine? (-maquina iquine); nada foi "
       "trocado"},
      {"AmountsInOunces",
       "iquine",
       {{"f.csv", ounces}},
       "f.csv",
       "o arquivo \"f.csv\" não traz fórmulas no layout da Iquine em 5 das 5 primeiras linhas (a "
       "linha 2: o campo vmls não é um número); nada foi trocado"},
      {"NoColourants",
       "iquine",
       {{"f.csv", colourless}},
       "f.csv",
       "o arquivo \"f.csv\" não traz fórmulas no layout da Iquine em 4 das 4 primeiras linhas (a "
       "linha 2: o campo corante está vazio); nada foi trocado"},
      {"IquineCutAt97",
       "iquine",
       {{"f.csv", cut}},
       "f.csv",
       "o arquivo \"f.csv\" parece cortado na linha " + std::to_string(cut_line) +
           " (não tem fim de linha e tem 8 dos 10 campos); nada foi trocado"},
      {"CoralCut",
       "coral",
       {{"d/a.txt", coral.substr(0, coral.size() - 20)}},
       "d",
       "o arquivo \"d/a.txt\" parece cortado na linha 3 (não tem fim de linha e tem 20 dos 28 "
       "campos); nada foi trocado"},
  };
}

class RefusalTest : public ChecksBase, public ::testing::WithParamInterface<Refusal> {};

// Tries each bad delivery by default, with -estrito and with -validar, one after the other on the
// same database. Since each run must change neither the live table nor the one named _anterior,
// the checksums taken once before the loop hold for all three.
TEST_P(RefusalTest, LeavesTheCatalogueAndItsFallbackWithOrWithoutStrictMode) {
  const Refusal& c = GetParam();
  LoadPrevious(c.machine);
  // Forced, so that there is a previous catalogue to keep as well.
  ASSERT_EQ(0, Run(c.machine, c.machine == "coral" ? "antes" : "antes.csv", {"-forcar"}).status);
  for (const auto& [name, content] : c.files) dir_.Write(name, content);
  const std::string table = "dosacor_" + c.machine;
  const std::vector<testing::Row> live = db_->Rows("CHECKSUM TABLE " + table);
  const std::vector<testing::Row> previous = db_->Rows("CHECKSUM TABLE " + table + "_anterior");
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"-estrito"},
        std::vector<std::string>{"-validar", "-limite-remocao", "100"}}) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"-relatorio", "r.json"});
    testing::RunOutput run = Run(c.machine, c.input, args);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ(c.error, Messages(run.err).back()) << run.err;
    // The server's range warning would show that the file had reached it; the refusal has to come
    // before the load.
    EXPECT_EQ(std::string::npos, run.err.find("Out of range")) << "never loaded: " << run.err;
    EXPECT_EQ(live, db_->Rows("CHECKSUM TABLE " + table));
    EXPECT_EQ(previous, db_->Rows("CHECKSUM TABLE " + table + "_anterior"));
    EXPECT_EQ("0", db_->WorkTables());
    // The refused run is still written to the history. The newest row must hold its outcome, its
    // exit status and the very message that was logged.
    EXPECT_EQ((testing::Row{"recusada", "1", c.error}),
              db_->Rows("SELECT resultado, status_saida, mensagem FROM dosacor_historico ORDER BY "
                        "id DESC LIMIT 1")
                  .at(0));
    // Each pass writes the same report file again. The checks behind these cases give
    // Status::Input, and the report must show the matching category.
    std::ifstream in(dir_.path() + "/r.json");
    EXPECT_EQ("entrada", nlohmann::json::parse(in)["categoria_erro"]);
  }
}

INSTANTIATE_TEST_SUITE_P(NotThisBrandsDelivery, RefusalTest, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return info.param.name;
                         });

class CoralDeliveryTest : public ChecksBase {};

// Opening a FIFO to read normally waits for a writer, and there is none here, so a run that opened
// b.txt could hang. It must be skipped with a message, while a.txt still gives its one row.
TEST_F(CoralDeliveryTest, FifoIsLeftOutUnopened) {
  dir_.Write("d/a.txt", std::string(kCoralHeader) + CoralLine("1"));
  ASSERT_EQ(0, ::mkfifo((dir_.path() + "/d/b.txt").c_str(), 0600));
  testing::RunOutput run = Run("coral", "d");
  EXPECT_EQ(0, run.status) << run.err;
  std::vector<std::string> messages = Messages(run.err);
  EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(),
                                      "atenção: \"d/b.txt\" não é um arquivo comum; ficou de fora"))
      << run.err;
  EXPECT_EQ("1", db_->Value("SELECT COUNT(*) FROM dosacor_coral"));
}

// The same report path is used for a run that succeeds and then for one whose folder doesn't
// exist, so the second report must replace the first, and must be written even though no file was
// ever read.
TEST_F(CoralDeliveryTest, JsonReportOnSuccessAndOnFailure) {
  dir_.Write("d/a.txt", std::string(kCoralHeader) + CoralLine("1") + CoralLine("2"));
  const std::string json = dir_.path() + "/relatorio.json";
  // Opens the file afresh at each call, as the second run rewrites it.
  auto read = [&] {
    std::ifstream in(json);
    return nlohmann::json::parse(in);
  };
  ASSERT_EQ(0, Run("coral", "d", {"-relatorio", json}).status);
  nlohmann::json done = read();
  EXPECT_EQ(true, done["sucesso"]);
  EXPECT_EQ(nullptr, done["erro"]);
  EXPECT_EQ("d/a.txt", done["arquivos"][0]["arquivo"]);
  EXPECT_EQ(2, done["arquivos"][0]["lidas"]);
  EXPECT_EQ(2, done["tabelas"][0]["linhas_depois"]);
  EXPECT_EQ(db_->name(), done["banco"]);

  testing::RunOutput failed = Run("coral", "faltando", {"-relatorio", json, "-estrito"});
  EXPECT_EQ(1, failed.status);
  nlohmann::json stopped = read();
  EXPECT_EQ(false, stopped["sucesso"]);
  EXPECT_EQ("a pasta \"faltando\" não existe; confira o caminho dado em -pasta", stopped["erro"]);
  EXPECT_EQ(true, stopped["estrito"]);
}

// A server that demands primary keys: tables the tool creates get an invisible one, and tables it
// finds without one are replaced by keyed ones at the swap; what a reader sees does not change.
class PrimaryKeyServerTest : public ChecksBase {
 protected:
  // A global setting outlasts the test's connection and would change how the server treats later
  // tests, so it is switched off here, which GoogleTest reaches even after a failed ASSERT.
  // Without a connection there is nothing to undo.
  void TearDown() override {
    if (db_) db_->Exec(std::string("SET GLOBAL ") + testing::PrimaryKeyRule() + " = OFF");
  }
};

TEST_F(PrimaryKeyServerTest, EveryBrandImportsWithAnInvisibleKey) {
  std::string sw = "c;c;c;a;p;b;e;cap;cor;oz;ml\nTons;SW-1;Azul;;Acr;P;0,9 L;900;Preto;0,017;4,5\n";
  std::string canonical = "c;c;c;p;b;e;cap;cor;ml\nTons;SV-1;Azul;Acr;B2;0,9 L;900;AX;1,5\n";
  // All deliveries are written before the rule is switched on. The Coral entry uses the comma
  // operator: it writes the file, then gives the folder \"c\" as the input.
  const std::pair<std::string, std::string> runs[] = {
      {"iquine", dir_.Write("i.csv", kGood)},
      {"sw", dir_.Write("s.csv", sw)},
      {"suvinil", dir_.Write("v.csv", canonical)},
      {"coral", (dir_.Write("c/a.txt", std::string(kCoralHeader) + CoralLine("1")), "c")},
  };
  // An unkeyed table from before the rule, then the rule. Another delivery than the one below:
  // a forced delivery of the live catalogue would swap nothing.
  ASSERT_EQ(0, Run("iquine", dir_.Write("i0.csv", IquineFile(2))).status);
  db_->Exec(std::string("SET GLOBAL ") + testing::PrimaryKeyRule() + " = ON");
  // Iquine's table was made before the rule and has to be replaced by a keyed one; the other three
  // brands are imported for the first time in this test with the rule already on.
  for (const auto& [machine, input] : runs) {
    testing::RunOutput run = Run(machine, input, {"-forcar"});
    EXPECT_EQ(0, run.status) << machine << "\n" << run.err;
    const std::string table = "dosacor_" + machine;
    // STATISTICS has one row for each column of an index, so 1 means that the primary key exists
    // and has a single column.
    EXPECT_EQ("1", db_->Value("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE "
                              "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = '" +
                              table + "' AND INDEX_NAME = 'PRIMARY'"))
        << table;
    // Lists the columns a plain SELECT * would show, in table order. A key that was not invisible
    // would appear as an extra name.
    EXPECT_EQ("colecao,cor_codigo,cor_nome,produto,base,embalagem,capacidade,corante,mls,id",
              db_->Value("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM "
                         "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                         "TABLE_NAME = '" +
                         table + "' AND EXTRA NOT LIKE '%INVISIBLE%'"))
        << table;
  }
  // The three formulas of kGood, not the two imported before the rule, so the swap did take place.
  EXPECT_EQ("3", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
  EXPECT_EQ("1", db_->Value("SELECT COUNT(*) FROM dosacor_coral"));
}

}  // namespace
}  // namespace dosacor::run
