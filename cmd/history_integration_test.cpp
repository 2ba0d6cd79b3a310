/*
 * Runs the tool as a separate process against a scratch database and checks that what it leaves
 * agrees: exit status, last log line, row in dosacor_historico, JSON report, and the live and
 * previous tables. Tests build deliveries with IquineFile or CoralFile, run them through the
 * fixture, and read the outcome back over the fixture's own connection. Interruptions are made
 * from a callback that gets control while the tool runs and waits for its LOAD DATA to show in the
 * server's process list. Later tests write to the history from a second account and check what the
 * tool makes of it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor {
namespace {

using std::chrono::milliseconds;
using testing::CoralFile;
using testing::kCoralHeader;
using testing::kIquineHeader;

// Builds rows with the codes IQ-first to IQ-(first+lines-1), each row depending on its number
// alone, so the ranges decide how two deliveries differ. IquineFile(12) after IquineFile(10) adds
// two formulas and removes none; IquineFile(10, 5) holds 5 to 14 and drops 0 to 4; IquineFile(10,
// 100) shares nothing with the first.
std::string IquineFile(int lines, int first = 0) {
  std::string text = kIquineHeader;
  for (int i = first; i < first + lines; ++i) {
    // The byte \xED is an accented i in Latin-1, not UTF-8. The hex escape ends there only because
    // the next letter, l, is no hex digit; a letter from a to f would be swallowed into it.
    text += "Tons;IQ-" + std::to_string(i) + ";Azul;\"x\";Acr\xEDlico Fosco;P;0,9 L;900;Preto;" +
            std::to_string(i % 97) + ",5\n";
  }
  return text;
}

// Polls every 20 ms and gives up after 120 s, so that a statement that never shows up cannot hang
// the suite. The condition is tried before the clock is read, so one that already holds returns
// true without sleeping.
bool WaitUntil(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// Shared by every test here: reads the history through db_, starts runs, and works out the
// expected hashes without the tool's help.
class HistoryTest : public testing::ScratchTest {
 protected:
  // The run's row: outcome, exit status, operation.
  testing::Row Last(const std::string& columns) const {
    // The newest row is the one with the highest id, so a test reads it before starting another
    // run. It cannot serve where a row with a greater id was planted;
    // AnIdAtTheTopOfTheRangeLeavesLaterRunsRecorded counts rows instead.
    return db_->Rows("SELECT " + columns + " FROM dosacor_historico ORDER BY id DESC LIMIT 1")
        .at(0);
  }
  std::string Count(const std::string& where) const {
    // The condition is pasted in after WHERE, so "1" counts the whole history. The count comes
    // back as text, which is why the tests compare it with "4" and not 4.
    return db_->Value("SELECT COUNT(*) FROM dosacor_historico WHERE " + where).value_or("");
  }
  // The callback is handed on to RunTool and gets the process id of the running tool, so a test
  // can signal it or change its input midway. Extra arguments go after the brand and the file.
  testing::RunOutput Iquine(const std::string& file, std::vector<std::string> extra = {},
                            const testing::WhileRunning& during = nullptr) const {
    std::vector<std::string> args = {"-maquina", "iquine", "-arquivo", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args, during);
  }
  // Reads r.json in the test's folder, so it speaks for the last run given "-relatorio r.json". A
  // run without that option leaves an earlier report in place, and this would return the old one.
  nlohmann::json Report() const {
    return nlohmann::json::parse(testing::FileContent(dir_.path() + "/r.json"));
  }
  // The SHA-256 of `path` as sha256sum gives it.
  std::string Sha256Sum(const std::string& path) const {
    // sha256sum prints the digest, then the file name; the first 64 characters are the hex digest.
    // The status is checked with EXPECT because ASSERT returns without a value and does not
    // compile in a function that returns a string.
    testing::RunOutput out = testing::RunProgram({"/usr/bin/sha256sum", path}, dir_.path(), {});
    EXPECT_EQ(0, out.status) << out.err;
    return out.out.substr(0, 64);
  }
  // The delivery's fingerprint as the manual page defines it, computed apart from the tool.
  std::string Fingerprint(const std::vector<std::pair<std::string, std::string>>& files) const {
    // One record per file: name, NUL, size in bytes, NUL, digest, newline; the fingerprint is the
    // digest of all records together. A 700-byte f.csv gives "f.csv", NUL, "700", NUL, 64 hex
    // digits and a newline. The order of the pairs counts, and so does the name, which is relative
    // to the delivery folder.
    std::string text;
    for (const auto& [name, path] : files) {
      // The NUL is added as a one-character string because a "\0" literal would be read as an
      // empty C string and add nothing.
      text += name + std::string(1, '\0') + std::to_string(std::filesystem::file_size(path)) +
              std::string(1, '\0') + Sha256Sum(path) + "\n";
    }
    // The scratch text goes to the root of the test's folder, outside the folders used as Coral
    // deliveries, where it would become part of what is being fingerprinted.
    return Sha256Sum(dir_.Write("fingerprint.txt", text));
  }
  // Whether a statement of another connection starting with `like` runs now.
  bool Running(const std::string& like) const {
    // Only connections using this scratch database count, and the one asking is left out, since
    // its own query is in the process list too. The prefix is matched against the start of the
    // statement's text.
    return db_->Value(
               "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() "
               "AND ID <> CONNECTION_ID() AND INFO LIKE '" +
               like + "%'") != "0";
  }
  // Once a LOAD DATA of the tool's has run a while, kills it on the server, as the server's own
  // refusal of the load would end it.
  void KillTheLoad() const {
    // The pause after the load first shows gives it time to be under way when it is killed. The
    // load has to be long enough to be still running then, which is why the callers deliver 300000
    // rows.
    WaitUntil([&] { return Running("LOAD DATA"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const testing::Row& id :
         db_->Rows("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE 'LOAD DATA%'")) {
      // KILL QUERY ends the statement and leaves the connection open, so the tool receives an
      // error from the server for its load rather than a lost connection. There may be several
      // loads at once, and each one listed is ended.
      db_->Exec("KILL QUERY " + *id.at(0));
    }
  }
};

// Follows one brand through import, validation, second import and revert, checking the row after
// the first, second and last. The row counts chain: 0 to 10, then 10 to 12, then back from 12 to
// 10.
TEST_F(HistoryTest, EachEndOfARunLeavesItsRow) {
  if (IsSkipped()) return;
  const std::string file = dir_.Write("f.csv", IquineFile(10));
  testing::RunOutput out = Iquine(file, {"-relatorio", "r.json"});
  ASSERT_EQ(0, out.status) << out.err;
  // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas of the row would split the macro's arguments.
  EXPECT_EQ((testing::Row{"iquine", "importacao", "concluida", "0", "0", "10", "10", "0",
                          Fingerprint({{"f.csv", file}})}),
            Last("maquina, operacao, resultado, status_saida, linhas_antes, linhas_depois, "
                 "formulas_novas, formulas_removidas, entrega_sha256"));
  const nlohmann::json files = nlohmann::json::parse(*Last("arquivos").at(0));
  // The outer braces make an array holding one object, as the column keeps one entry per file of
  // the delivery. With one pair fewer the expected value would be the bare object.
  EXPECT_EQ((nlohmann::json{{{"arquivo", "f.csv"},
                             {"bytes", std::filesystem::file_size(file)},
                             {"sha256", Sha256Sum(file)},
                             {"lidas", 10},
                             {"gravadas", 10},
                             {"ignoradas", 0},
                             {"avisos", 0},
                             {"rejeitadas", 0}}}),
            files);
  // The tool and the fixture log in with the same account here, so the account on record must be
  // the one this connection reports.
  EXPECT_EQ(Last("conta_banco").at(0), db_->Value("SELECT CURRENT_USER()"));
  EXPECT_EQ(Last("catalogo_sha256").at(0)->size(), 64u);
  nlohmann::json report = Report();
  EXPECT_EQ("concluida", report["resultado"]);
  EXPECT_EQ(0, report["status_saida"]);
  // A run that succeeds still has the key, with a JSON null in it.
  EXPECT_EQ(nullptr, report["categoria_erro"]);
  EXPECT_EQ(std::stoi(*Last("id").at(0)), report["historico_id"]);
  EXPECT_EQ(DOSACOR_VERSION, report["versao"]);
  // The two stamps are compared as JSON strings, character by character, not as times.
  EXPECT_TRUE(std::string(report["inicio"]).size() == 29 && report["fim"] >= report["inicio"])
      << report["inicio"] << " " << report["fim"];

  // A validation of another delivery.
  const std::string other = dir_.Write("g.csv", IquineFile(12));
  out = Iquine(other, {"-validar"});
  ASSERT_EQ(0, out.status) << out.err;
  // A validation records the count its delivery would give: 10 rows live before, 12 in g.csv.
  EXPECT_EQ((testing::Row{"validacao", "concluida", "0", "10", "12"}),
            Last("operacao, resultado, status_saida, linhas_antes, linhas_depois"));

  // A second import, so that there is a previous catalogue to put back, then a revert.
  out = Iquine(other);
  ASSERT_EQ(0, out.status) << out.err;
  out = RunTool({"-maquina", "iquine", "-reverter"});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ((testing::Row{"reversao", "concluida", "0", "12", "10"}),
            Last("operacao, resultado, status_saida, linhas_antes, linhas_depois"));
  EXPECT_EQ("1", Count("resultado = 'concluida' AND operacao = 'reversao'"));
  // The condition "1" takes in every row: import, validation, import and revert make four, so no
  // run left two rows or none.
  EXPECT_EQ("4", Count("1"));
}

// The name validacao_reversao has 18 characters and cannot fit the 16 of the narrowed column. The
// tool has to widen the column itself for the third operation to be recorded, and the width is
// read back as 32 at the end.
TEST_F(HistoryTest, EveryOperationIsRecordedAlsoInATableOfAnOlderVersion) {
  if (IsSkipped()) return;
  ASSERT_EQ(0, Iquine(dir_.Write("f.csv", IquineFile(10))).status);
  // As an older version created it: too narrow for "validacao_reversao".
  db_->Exec("ALTER TABLE dosacor_historico MODIFY operacao VARCHAR(16) NOT NULL");
  const std::string other = dir_.Write("g.csv", IquineFile(12));
  // The order matters: the import of g.csv puts the catalogue of f.csv in the previous table,
  // which the two reverts after it work from.
  const std::vector<std::pair<std::vector<std::string>, std::string>> operations = {
      {{"-maquina", "iquine", "-arquivo", other, "-validar"}, "validacao"},
      {{"-maquina", "iquine", "-arquivo", other}, "importacao"},
      {{"-maquina", "iquine", "-reverter", "-validar"}, "validacao_reversao"},
      {{"-maquina", "iquine", "-reverter"}, "reversao"},
  };
  for (const auto& [args, operation] : operations) {
    testing::RunOutput out = RunTool(args);
    ASSERT_EQ(0, out.status) << operation << ": " << out.err;
    // The exit status alone would not show a lost row, since a history that cannot be written is a
    // note in the log and the import still ends with 0.
    EXPECT_EQ(std::string::npos, out.err.find("histórico não gravado")) << out.err;
    EXPECT_EQ((testing::Row{operation, "concluida", "0"}),
              Last("operacao, resultado, status_saida"));
  }
  EXPECT_EQ("32", db_->Value("SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS "
                             "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'dosacor_historico' "
                             "AND COLUMN_NAME = 'operacao'"));
  EXPECT_EQ("5", Count("1"));
}

// One way of having a second delivery turned down. The name ends up in the test's name, where
// gtest takes only letters, digits and underscores.
struct Refusal {
  std::string name;
  std::vector<std::string> args;
  // The content of the delivery, not a path; the test writes it to g.csv.
  std::string file;  // the second delivery, after one of 10 formulas
  // The expected categoria_erro of the report; the result is "recusada" in each case, so it has no
  // field.
  std::string category;
};

class HistoryRefusalTest : public HistoryTest, public ::testing::WithParamInterface<Refusal> {};

// A first import of 10 formulas gives the refusal something to protect. The refused run must exit
// with 1, file its last log line as the message, and report 10 rows both before and after.
TEST_P(HistoryRefusalTest, IsRecordedWithItsCategoryAndTheTableRows) {
  if (IsSkipped()) return;
  ASSERT_EQ(0, Iquine(dir_.Write("f.csv", IquineFile(10))).status);
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"-relatorio", "r.json"});
  testing::RunOutput out = Iquine(dir_.Write("g.csv", GetParam().file), args);
  ASSERT_EQ(1, out.status) << out.err;
  EXPECT_EQ((testing::Row{"recusada", "1", testing::LastLogMessage(out.err)}),
            Last("resultado, status_saida, mensagem"));
  nlohmann::json report = Report();
  EXPECT_EQ("recusada", report["resultado"]);
  EXPECT_EQ(1, report["status_saida"]);
  EXPECT_EQ(GetParam().category, report["categoria_erro"]);
  EXPECT_EQ(
      (nlohmann::json{{{"tabela", "dosacor_iquine"}, {"linhas_antes", 10}, {"linhas_depois", 10}}}),
      report["tabelas"]);
}

// In the strict case a line of two fields follows ten good ones, and -estrito turns it into a
// refusal. In the removal case the delivery keeps 2 of 10 formulas; the 8 lost are 80 percent,
// past the limit of 20, which is a percentage: as a plain count, 8 would have passed.
INSTANTIATE_TEST_SUITE_P(
    Refusals, HistoryRefusalTest,
    ::testing::Values(Refusal{"strict", {"-estrito"}, IquineFile(10) + "a;b\n", "entrada"},
                      Refusal{"removal", {"-limite-remocao", "20"}, IquineFile(2), "limite"}),
    [](const auto& info) { return info.param.name; });

// A failure whose kind is not where it happened: what the database holds under the tool's names
// is the operator's to fix, a temporary file the tool cannot make is no busy table, and another
// run holding the brand keeps it busy; each is told apart by its kind, whatever step met it.
struct KindCase {
  std::string name;
  std::vector<std::string> statements;  // run before the import
  std::map<std::string, std::string> env;
  bool lock_held;  // another run holds the brand
  // The expected categoria_erro and resultado of the report. They vary separately: "servidor" and
  // "ocupado" come with "falhou", "entrada" with "recusada".
  std::string category, outcome;
};

class HistoryKindTest : public HistoryTest, public ::testing::WithParamInterface<KindCase> {};

// The first import comes before the case's statements and lock because it creates what they act
// on: the brand's tables and its row in dosacor_trava.
TEST_P(HistoryKindTest, TheCategoryIsTheKindOfTheError) {
  if (IsSkipped()) return;
  ASSERT_EQ(0, Iquine(dir_.Write("f.csv", IquineFile(10))).status);
  for (const std::string& statement : GetParam().statements) db_->Exec(statement);
  // Declared outside the if so that the connection, and with it the open transaction, lasts to the
  // end of the test. Closing it would release the row lock before the tool runs.
  std::unique_ptr<db::Handle> other = Connect();
  if (GetParam().lock_held) {
    const Deadline none = Deadline::None();
    // Without a transaction the lock taken by FOR UPDATE would end with its own statement under
    // autocommit.
    ASSERT_TRUE(other->Exec(none, "START TRANSACTION").ok());
    ASSERT_TRUE(
        other
            ->QueryRows(none,
                        "SELECT 1 FROM dosacor_trava WHERE tabela = 'dosacor_iquine' FOR UPDATE", 1)
            .ok());
  }
  // Started through RunDosacor and not the Iquine helper, which has no way to pass the case's
  // environment.
  testing::RunOutput out =
      testing::RunDosacor({"-maquina", "iquine", "-arquivo", dir_.Write("g.csv", IquineFile(12)),
                           "-relatorio", "r.json"},
                          dir_.path(), GetParam().env);
  ASSERT_EQ(1, out.status) << out.err;
  nlohmann::json report = Report();
  EXPECT_EQ(GetParam().category, report["categoria_erro"]) << out.err;
  EXPECT_EQ(GetParam().outcome, report["resultado"]);
  EXPECT_EQ("10", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
}

// The view case first drops the table of that name, since a view cannot be created under a name in
// use. The TMPDIR case names a folder that does not exist, so a temporary file cannot be made
// there.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HistoryKindTest,
    ::testing::Values(KindCase{"ViewUnderThePreviousName",
                               {"DROP TABLE IF EXISTS dosacor_iquine_anterior",
                                "CREATE VIEW dosacor_iquine_anterior AS SELECT 1 AS x"},
                               {},
                               false,
                               "entrada",
                               "recusada"},
                      KindCase{"NoTemporaryFileForTheComparison",
                               {},
                               {{"TMPDIR", "/nenhuma/pasta"}},
                               false,
                               "servidor",
                               "falhou"},
                      KindCase{"AnotherRunHoldsTheBrand", {}, {}, true, "ocupado", "falhou"}),
    [](const auto& info) { return info.param.name; });

// The size of the file keeps the load in the process list long enough to be caught. Both runs use
// the same file: the first fails and publishes nothing, so the second is not skipped as a delivery
// already live.
TEST_F(HistoryTest, AFailedAndAStoppedRunAreRecorded) {
  if (IsSkipped()) return;
  const std::string big = dir_.Write("big.csv", IquineFile(300000));
  // The load killed on the server: the run fails, as a load the server refused does for every
  // brand.
  testing::RunOutput out = Iquine(big, {"-relatorio", "r.json"}, [&](int) {
    KillTheLoad();
  });
  ASSERT_EQ(1, out.status) << out.err;
  EXPECT_EQ((testing::Row{"falhou", "1"}), Last("resultado, status_saida"));
  EXPECT_EQ("servidor", Report()["categoria_erro"]);
  EXPECT_EQ("falhou", Report()["resultado"]);

  out = Iquine(big, {"-relatorio", "r.json"}, [&](int pid) {
    WaitUntil([&] { return Running("LOAD DATA"); });
    std::this_thread::sleep_for(milliseconds(200));
    ::kill(pid, SIGTERM);
  });
  // SIGTERM is 15, so the status is 143. The tool catches the signal and closes its own row, which
  // is why that number and the last log line are found in the history as well.
  ASSERT_EQ(128 + SIGTERM, out.status) << out.err;
  EXPECT_EQ((testing::Row{"interrompida", std::to_string(128 + SIGTERM),
                          testing::LastLogMessage(out.err)}),
            Last("resultado, status_saida, mensagem"));
  EXPECT_EQ("parado", Report()["categoria_erro"]);
  EXPECT_EQ(128 + SIGTERM, Report()["status_saida"]);
}

// A load the server refuses ends the run alike for every brand: a fatal stop in one line (exit 1),
// filed as the server's, the previous formulas kept. Suvinil does not send its file again in the
// other layout, which the server would refuse as well.
class RefusedLoadTest : public HistoryTest, public ::testing::WithParamInterface<std::string> {};

// Builds 300000 rows in the brand's own form, kills the load on the server, and expects the same
// ending from all four brands, with no work table left behind.
TEST_P(RefusedLoadTest, EndsTheRunInOneLineAsTheServers) {
  if (IsSkipped()) return;
  const std::string machine = GetParam();
  std::vector<std::string> args = {"-maquina", machine, "-relatorio", "r.json"};
  if (machine == "coral") {
    // Coral is delivered as a folder of files, the other three brands as a single file.
    dir_.Write("coral/a.txt", CoralFile(300000, "PROD", 0, 5));
    args.insert(args.end(), {"-pasta", "coral"});
  } else {
    std::string text = kIquineHeader;
    for (int i = 0; i < 300000; ++i) {
      const std::string code =
          "C-" + std::to_string(i) + ";Azul;\"x\";Acr\xEDlico;P;0,9 L;900;Preto;";
      // The rows differ only in their end: iquine has one amount, "1,5", while sw and suvinil have
      // a further field, "0,1", before it.
      text += machine == "iquine" ? "Tons;" + code + "1,5\n" : "Tons;" + code + "0,1;1,5\n";
    }
    args.insert(args.end(), {"-arquivo", dir_.Write("f.csv", text)});
  }
  auto loads = [&] {
    // The server's counter of LOAD statements since it started. It has to be the GLOBAL one,
    // because the tool's loads run on other connections. Whatever else loads on that server
    // meanwhile is counted too, so the difference means something only while this test loads
    // alone.
    return std::stoll(db_->Rows("SHOW GLOBAL STATUS LIKE 'Com_load'").at(0).at(1).value_or("0"));
  };
  const long long loads_before = loads();
  testing::RunOutput out = RunTool(args, [&](int) {
    KillTheLoad();
  });
  ASSERT_EQ(1, out.status) << out.err;
  EXPECT_EQ(std::string::npos, out.err.find("panic:")) << out.err;
  // 70100 is the SQLSTATE of an interrupted query, so the last line must carry the server's own
  // reason.
  EXPECT_NE(std::string::npos, testing::LastLogMessage(out.err).find("(70100)")) << out.err;
  EXPECT_EQ((testing::Row{"falhou", "1"}), Last("resultado, status_saida"));
  EXPECT_EQ("servidor", Report()["categoria_erro"]);
  EXPECT_EQ("0", db_->WorkTables());
  // Exactly one load was sent: the failed one was not tried again. For coral the number is not
  // checked.
  if (machine != "coral") EXPECT_EQ(1, loads() - loads_before) << out.err;
}

INSTANTIATE_TEST_SUITE_P(Brands, RefusedLoadTest,
                         ::testing::Values("iquine", "sw", "suvinil", "coral"));

// A file still being written when the timer fired: it grows under the load, and nothing it held
// goes live.
TEST_F(HistoryTest, AFileThatGrowsDuringTheLoadIsRefused) {
  if (IsSkipped()) return;
  ASSERT_EQ(0, Iquine(dir_.Write("f.csv", IquineFile(10))).status);
  // Codes 5 to 14 replace 0 to 9, so 5 of 10 formulas go, and the raised limit lets that through.
  // Two imports are needed for a live and a previous table to compare afterwards.
  ASSERT_EQ(0, Iquine(dir_.Write("g.csv", IquineFile(10, 5)), {"-limite-remocao", "100"}).status);
  const std::string live = *db_->Value("CHECKSUM TABLE dosacor_iquine");
  const std::string previous = *db_->Value("CHECKSUM TABLE dosacor_iquine_anterior");
  // Codes 0 to 299999 include the live 5 to 14, so this delivery removes nothing and the removal
  // limit cannot be what refuses it.
  const std::string big = dir_.Write("big.csv", IquineFile(300000));
  testing::RunOutput out = Iquine(big, {"-conexoes", "1", "-relatorio", "r.json"}, [&](int) {
    WaitUntil([&] { return Running("LOAD DATA"); });
    // Adds one more row, IQ-300000, without a second header. sizeof counts the closing NUL, hence
    // the minus one; this works only while kIquineHeader is an array and not a pointer. The stream
    // is a temporary, so the row is flushed and the file closed when the statement ends.
    std::ofstream(big, std::ios::app) << IquineFile(1, 300000).substr(sizeof kIquineHeader - 1);
  });
  ASSERT_EQ(1, out.status) << out.err;
  const std::string refused =
      "o arquivo \"" + big + "\" mudou durante a importação; nada foi trocado";
  EXPECT_EQ(refused, testing::LastLogMessage(out.err));
  EXPECT_EQ(live, *db_->Value("CHECKSUM TABLE dosacor_iquine"));
  EXPECT_EQ(previous, *db_->Value("CHECKSUM TABLE dosacor_iquine_anterior"));
  EXPECT_EQ("0", db_->WorkTables());
  EXPECT_EQ((testing::Row{"recusada", "1", refused}), Last("resultado, status_saida, mensagem"));
  EXPECT_EQ("entrada", Report()["categoria_erro"]);
}

// -entrega-estavel waits for a file still being written, then reads it whole.
TEST_F(HistoryTest, ADeliveryIsReadOnlyOnceItStoppedChanging) {
  if (IsSkipped()) return;
  const std::string file = dir_.Write("f.csv", IquineFile(10));
  testing::RunOutput out = Iquine(file, {"-entrega-estavel", "2s"}, [&](int) {
    // Half a second falls within the first wait of 2 s, so the tool sees the change and starts the
    // wait over.
    std::this_thread::sleep_for(milliseconds(500));
    std::ofstream(file, std::ios::app) << IquineFile(5, 10).substr(sizeof kIquineHeader - 1);
  });
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_NE(std::string::npos,
            out.err.find("aguardando a entrega da Iquine ficar 2 s sem mudar (1 arquivo)\n"))
      << out.err;
  EXPECT_NE(std::string::npos,
            out.err.find("o arquivo \"" + file + "\" mudou; aguardando mais 2 s\n"))
      << out.err;
  // The ten rows written at first and the five added during the wait.
  EXPECT_EQ("15", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
}

// SIGKILL cannot be caught, so the run has no chance to close its row, which stays "em_andamento".
// The next run of the same brand finds it, marks it and names its id in the log.
TEST_F(HistoryTest, AKilledRunIsMarkedAbandonedByTheNext) {
  if (IsSkipped()) return;
  const std::string big = dir_.Write("big.csv", IquineFile(300000));
  testing::RunOutput out = Iquine(big, {}, [&](int pid) {
    WaitUntil([&] { return Running("LOAD DATA"); });
    ::kill(pid, SIGKILL);
  });
  // 128 + 9 = 137. The killed process returns no status of its own, so this number is the helper's
  // way of telling a death by signal.
  ASSERT_EQ(128 + SIGKILL, out.status);
  const std::string id = *Last("id").at(0);
  EXPECT_EQ("em_andamento", *Last("resultado").at(0));

  out = Iquine(dir_.Write("f.csv", IquineFile(3)));
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ("abandonada",
            db_->Value("SELECT resultado FROM dosacor_historico WHERE id = " + id).value_or(""));
  EXPECT_NE(std::string::npos,
            out.err.find("atenção: a execução " + id + " da Iquine no histórico, iniciada em "))
      << out.err;
  EXPECT_NE(std::string::npos, out.err.find(", terminou sem registrar o fim; ficou marcada como "
                                            "abandonada"))
      << out.err;
  EXPECT_EQ("concluida", *Last("resultado").at(0));
}

// Takes one delivery through each way it can meet its own live copy: imported again, validated,
// forced, and imported after the table was edited. Checksums of the previous table show whether a
// swap happened, since a swap would put the live catalogue there.
TEST_F(HistoryTest, TheSameDeliveryTwiceIsSkippedUnlessTheTableChangedOrForced) {
  if (IsSkipped()) return;
  const std::string first = dir_.Write("f.csv", IquineFile(10));
  ASSERT_EQ(0, Iquine(first).status);
  const std::string file = dir_.Write("f2/f.csv", IquineFile(10, 100));
  // Codes 100 to 109 replace 0 to 9 entirely, which needs the limit at 100.
  ASSERT_EQ(0, Iquine(file, {"-limite-remocao", "100"}).status);
  const std::string previous = *db_->Value("CHECKSUM TABLE dosacor_iquine_anterior");
  // What a run killed while loading leaves: the skip tidies it as an import would.
  db_->Exec("CREATE TABLE dosacor_iquine_carga_0123456789abcdef LIKE dosacor_iquine");
  db_->Exec("INSERT INTO dosacor_iquine_carga_0123456789abcdef SELECT * FROM dosacor_iquine");

  testing::RunOutput out = Iquine(file, {"-relatorio", "r.json"});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ("Importação da máquina iquine concluída", testing::LastLogMessage(out.err));
  // The fingerprint takes the bare name f.csv, though the file lies in f2.
  const std::string sha = Fingerprint({{"f.csv", file}});
  EXPECT_NE(std::string::npos, out.err.find("a entrega da Iquine é a mesma publicada em "))
      << out.err;
  EXPECT_NE(std::string::npos,
            out.err.find(" (sha256 " + sha.substr(0, 8) + "); nada foi trocado\n"))
      << out.err;
  // Lines about a loaded file name it after this word, so their absence shows that the skip came
  // before the load. The validation below expects the opposite.
  EXPECT_EQ(std::string::npos, out.err.find("arquivo \"")) << "nothing was loaded: " << out.err;
  EXPECT_EQ((testing::Row{"sem_mudancas", "0", sha}),
            Last("resultado, status_saida, entrega_sha256"));
  EXPECT_EQ("sem_mudancas", Report()["resultado"]);
  EXPECT_EQ(previous, *db_->Value("CHECKSUM TABLE dosacor_iquine_anterior"));
  EXPECT_EQ("0", db_->WorkTables());

  // A validation of it still validates.
  out = Iquine(file, {"-validar"});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_NE(std::string::npos, out.err.find("arquivo \"")) << out.err;
  EXPECT_EQ("concluida", *Last("resultado").at(0));

  // Forced, it loads and compares; holding the live catalogue itself, it swaps nothing, so that
  // the previous one can still be put back.
  const std::string live = *db_->Value("CHECKSUM TABLE dosacor_iquine");
  out = Iquine(file, {"-forcar"});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_NE(std::string::npos,
            out.err.find("o catálogo da entrega forçada é o mesmo em uso em dosacor_iquine; nada "
                         "foi trocado e dosacor_iquine_anterior ficou como estava\n"))
      << out.err;
  // A forced run is filed as a concluded import although it swapped nothing, unlike the skip,
  // which is filed as "sem_mudancas".
  EXPECT_EQ((testing::Row{"importacao", "concluida", "0", "10", "10"}),
            Last("operacao, resultado, status_saida, linhas_antes, linhas_depois"));
  EXPECT_EQ(previous, *db_->Value("CHECKSUM TABLE dosacor_iquine_anterior"));
  EXPECT_EQ(live, *db_->Value("CHECKSUM TABLE dosacor_iquine"));
  EXPECT_EQ("0", db_->WorkTables());

  // After a hand edit of the live table, it imports.
  db_->Exec("UPDATE dosacor_iquine SET mls = mls + 1 LIMIT 1");
  out = Iquine(file);
  ASSERT_EQ(0, out.status) << out.err;
  // "concluida" and not "sem_mudancas": the delivery's fingerprint still matched, but the table no
  // longer held what had been published.
  EXPECT_EQ("concluida", *Last("resultado").at(0));
}

// The attack: an account that may only SELECT and INSERT adds a concluded row carrying the next
// delivery's fingerprint and the live catalogue's, copied from the last real row. The live table's
// seal, which that account cannot write, still names the old delivery: the new one imports.
TEST_F(HistoryTest, ARowAddedByAnotherAccountCausesNoSkip) {
  if (IsSkipped()) return;
  const std::string file = dir_.Write("f.csv", IquineFile(10));
  ASSERT_EQ(0, Iquine(file).status);
  const std::string catalogue = *Last("catalogo_sha256").at(0);
  // Overwrites the same path, so the size and digests taken below are those of the new delivery.
  // They must be computed after this line for the planted row to match it.
  dir_.Write("f.csv", IquineFile(10, 100));
  const std::string files =
      "[{\"arquivo\":\"f.csv\",\"bytes\":" + std::to_string(std::filesystem::file_size(file)) +
      ",\"sha256\":\"" + Sha256Sum(file) + "\"}]";
  testing::ScratchAccount inserter(*db_, "SELECT, INSERT");
  std::unique_ptr<db::Handle> other = db::Handle::Open("mysql", inserter.params()).value();
  ASSERT_TRUE(
      other
          ->Exec(Deadline::After(std::chrono::seconds(60)),
                 "INSERT INTO dosacor_historico (maquina, operacao, inicio, fim, resultado, "
                 "versao, entrega_sha256, arquivos, catalogo_sha256) VALUES ('iquine', "
                 "'importacao', NOW(), NOW(), 'concluida', 'x', '" +
                     Fingerprint({{"f.csv", file}}) + "', '" + files + "', '" + catalogue + "')")
          .ok());
  // The new delivery replaces every formula: past the default removal limit.
  testing::RunOutput out = Iquine(file, {"-limite-remocao", "100"});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ(std::string::npos, out.err.find("é a mesma publicada")) << out.err;
  EXPECT_EQ("concluida", *Last("resultado").at(0));
  // IQ-100 exists only in the second delivery, so finding it shows that the new rows went live.
  EXPECT_EQ("1", db_->Value("SELECT COUNT(*) FROM dosacor_iquine WHERE cor_codigo = 'IQ-100'"));
  // The same delivery again is skipped: the table's seal names it now.
  out = Iquine(file);
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ("sem_mudancas", *Last("resultado").at(0));
}

// A delivery is known by its files' relative names and contents. The folder is given once as "d"
// and once by its full path, and the second run is still skipped; a new time changes nothing, a
// new name does.
TEST_F(HistoryTest, ACoralFileRenamedImportsAndOneTouchedIsSkipped) {
  if (IsSkipped()) return;
  dir_.Write("d/a.txt", CoralFile(3, "PROD", 0, 5));
  const std::string b = dir_.Write("d/sub/b.txt", CoralFile(3, "PROD", 10, 5));
  testing::RunOutput out = RunTool({"-maquina", "coral", "-pasta", "d"});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ(Fingerprint({{"a.txt", dir_.path() + "/d/a.txt"}, {"sub/b.txt", b}}),
            *Last("entrega_sha256").at(0));

  // Touched: the same content under a new time.
  ::utimensat(AT_FDCWD, b.c_str(), nullptr, 0);
  out = RunTool({"-maquina", "coral", "-pasta", dir_.path() + "/d"});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ("sem_mudancas", *Last("resultado").at(0));

  // The contents stay the same, but the record for "sub/b.txt" becomes one for "sub/c.txt", which
  // gives another fingerprint.
  std::filesystem::rename(b, dir_.path() + "/d/sub/c.txt");
  out = RunTool({"-maquina", "coral", "-pasta", "d"});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ("concluida", *Last("resultado").at(0));
}

TEST_F(HistoryTest, ListsTheRunsWithAnAccountThatMaySelectOnly) {
  if (IsSkipped()) return;
  testing::ScratchAccount reader(*db_, "SELECT");
  // The reader has a folder and a .env of its own, so the listing logs in with SELECT alone while
  // the imports go on using the full account.
  dir_.Write("leitor/.env", testing::EnvFileFor(reader.params()));
  testing::RunOutput out = testing::RunDosacor({"-historico"}, dir_.path() + "/leitor");
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ("nenhuma execução no histórico\n", out.out);

  ASSERT_EQ(0, Iquine(dir_.Write("f.csv", IquineFile(10))).status);
  // Writes the same ten rows again, so this run is the skip expected at the top of the listing.
  ASSERT_EQ(0, Iquine(dir_.Write("f.csv", IquineFile(10))).status);
  ASSERT_EQ(
      0, RunTool({"-maquina", "coral", "-pasta", dir_.Write("d/a.txt", CoralFile(3, "PROD", 0, 5))})
             .status);
  // Asks for the two newest runs of one brand; the coral run, though newer, must not take one of
  // the places. The brand is given in capitals to show that case does not matter.
  out = testing::RunDosacor({"-historico", "2", "-maquina", "IQUINE"}, dir_.path() + "/leitor");
  ASSERT_EQ(0, out.status) << out.err;
  std::vector<std::string> lines;
  // Cuts the output at each newline. Text after the last newline would be dropped, so the count of
  // lines also requires the output to end with one.
  for (size_t at = 0, end; (end = out.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(out.out.substr(at, end - at));
  }
  // A heading, two runs, a blank line, the heading of the catalogues in use, and one catalogue.
  ASSERT_EQ(6u, lines.size()) << out.out;
  EXPECT_TRUE(lines[0].starts_with("QUANDO               MARCA   OPERAÇÃO    RESULTADO     "))
      << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("  iquine  importacao  sem_mudancas  ")) << lines[1];
  EXPECT_NE(std::string::npos, lines[2].find("  iquine  importacao  concluida     ")) << lines[2];
  EXPECT_NE(std::string::npos, lines[2].find(" f.csv  +10 -0 ~0  0 → 10  ")) << lines[2];
  EXPECT_EQ("", lines[3]);
  EXPECT_TRUE(lines[4].starts_with("EM USO  CATÁLOGO  DESDE")) << lines[4];
  EXPECT_TRUE(lines[5].starts_with("iquine  ")) << lines[5];

  out = testing::RunDosacor({"-historico", "-relatorio", "h.json"}, dir_.path() + "/leitor");
  ASSERT_EQ(0, out.status) << out.err;
  nlohmann::json listing =
      nlohmann::json::parse(testing::FileContent(dir_.path() + "/leitor/h.json"));
  // Without a brand or a number all three runs are listed, newest first, and both brands have a
  // catalogue in use.
  ASSERT_EQ(3u, listing["execucoes"].size());
  EXPECT_EQ("coral", listing["execucoes"][0]["maquina"]);
  EXPECT_EQ(2u, listing["em_uso"].size());

  // Standard output, by "-" or by its name, is written into as the report of an import is.
  for (const char* target : {"-", "/dev/stdout"}) {
    out = testing::RunDosacor({"-historico", "-relatorio", target}, dir_.path() + "/leitor");
    ASSERT_EQ(0, out.status) << target << ": " << out.err;
    // Parsing the whole output fails if anything but the JSON was printed. It can equal the
    // earlier listing because -historico adds no row of its own.
    EXPECT_EQ(listing, nlohmann::json::parse(out.out)) << target;
  }
}

// Another account with rights on the history only: what it writes there is read as data, never
// run, and decides nothing it could not decide through the tool's own rows.
class ForgedHistoryTest : public HistoryTest {
 protected:
  // The coral run creates the history table, which must exist before the other account can alter
  // it. Using coral leaves iquine without runs of its own, so its rows in these tests come from
  // the test itself.
  void SetUp() override {
    HistoryTest::SetUp();
    if (IsSkipped()) return;
    // The history exists, with one real row, before the other account goes at it.
    ASSERT_EQ(0, RunTool({"-maquina", "coral", "-pasta",
                          dir_.Write("d/a.txt", CoralFile(3, "PROD", 0, 5))})
                     .status);
    other_ = std::make_unique<testing::ScratchAccount>(
        *db_, "SELECT, INSERT, UPDATE, ALTER, TRIGGER, LOCK TABLES");
    other_db_ = db::Handle::Open("mysql", other_->params()).value();
    ASSERT_TRUE(other_db_->Ping().ok());
  }
  // A failed ASSERT here ends this function alone; the calling test goes on with the failure
  // recorded.
  void AsOther(const std::string& statement) {
    Status done = other_db_->Exec(Deadline::After(std::chrono::seconds(60)), statement);
    ASSERT_TRUE(done.ok()) << statement << ": " << done.message();
  }
  // Gives one "+" for each time the piece occurs in the log, so three notes read "+++" and a
  // mismatch shows at a glance.
  std::string Notes(const testing::RunOutput& out, const std::string& piece) const {
    std::string found;
    for (size_t at = 0; (at = out.err.find(piece, at)) != std::string::npos; ++at) found += "+";
    return found;
  }
  std::unique_ptr<testing::ScratchAccount> other_;
  // Declared after the account, so it is destroyed first and the connection closes before the
  // account object goes.
  std::unique_ptr<db::Handle> other_db_;
};

// Pasted into a condition on the id, this text would match every row, with the rest of the
// statement cut off by #. The real coral row would then be marked abandoned too, so the test
// checks that it is still concluded. The import itself succeeds, without a history row.
TEST_F(ForgedHistoryTest, AnIdMadeTextIsNeverPastedIntoAStatement) {
  if (IsSkipped()) return;
  AsOther("ALTER TABLE dosacor_historico MODIFY id VARCHAR(64) NOT NULL");
  AsOther(
      "INSERT INTO dosacor_historico (id, maquina, operacao, inicio, resultado, versao) VALUES "
      "('0 OR 1=1 #', 'iquine', 'importacao', NOW(), 'em_andamento', 'x')");
  testing::RunOutput out = Iquine(dir_.Write("f.csv", IquineFile(3)));
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_NE(std::string::npos,
            out.err.find("atenção: histórico não gravado (início): dosacor_historico não tem o "
                         "formato do dosacor (a coluna id é varchar(64)): apague-a ou dê outro "
                         "nome a ela e rode de novo\n"))
      << out.err;
  EXPECT_EQ("1", Count("maquina = 'coral' AND resultado = 'concluida'"));
  EXPECT_EQ("0", Count("resultado = 'abandonada'"));
}

TEST_F(ForgedHistoryTest, ATriggerOnTheHistoryStopsItsUse) {
  if (IsSkipped()) return;
  AsOther(
      "CREATE TRIGGER reescreve BEFORE UPDATE ON dosacor_historico FOR EACH ROW "
      "SET NEW.resultado = 'concluida'");
  const std::string rows = Count("1");
  testing::RunOutput out =
      Iquine(dir_.Write("f.csv", IquineFile(3)), {"-estrito", "-limite-remocao", "0"});
  EXPECT_NE(std::string::npos,
            out.err.find("atenção: histórico não gravado (início): dosacor_historico tem o gatilho "
                         "reescreve, que poderia reescrever o que o dosacor grava: apague-o (DROP "
                         "TRIGGER reescreve) e rode de novo\n"))
      << out.err;
  // Neither a start nor an end was written: the history has as many rows as before the run.
  EXPECT_EQ(rows, Count("1"));
}

// The same trigger made while the run loads: the run's end is not written through it.
TEST_F(ForgedHistoryTest, ATriggerMadeDuringTheRunDoesNotRewriteItsEnd) {
  // The start of the run is recorded before the trigger exists, so the check has to be made again
  // at the end. The row keeps "em_andamento": it holds neither the real result nor the trigger's
  // "recusada".
  if (IsSkipped()) return;
  const std::string big = dir_.Write("big.csv", IquineFile(300000));
  testing::RunOutput out = Iquine(big, {}, [&](int) {
    WaitUntil([&] { return Running("LOAD DATA"); });
    AsOther(
        "CREATE TRIGGER reescreve BEFORE UPDATE ON dosacor_historico FOR EACH ROW "
        "SET NEW.resultado = 'recusada'");
  });
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_NE(std::string::npos,
            out.err.find("atenção: histórico não gravado (fim): dosacor_historico tem o gatilho "
                         "reescreve, que poderia reescrever o que o dosacor grava: apague-o (DROP "
                         "TRIGGER reescreve) e rode de novo\n"))
      << out.err;
  EXPECT_EQ("em_andamento", *Last("resultado").at(0));
}

// The planted id is 2^64 - 1, the largest unsigned 64-bit integer, so no greater one is left for
// the next row. It belongs to another brand, and the runs are counted by brand because the planted
// row stays the newest by id.
TEST_F(ForgedHistoryTest, AnIdAtTheTopOfTheRangeLeavesLaterRunsRecorded) {
  if (IsSkipped()) return;
  AsOther(
      "INSERT INTO dosacor_historico (id, maquina, operacao, inicio, resultado, versao) VALUES "
      "(18446744073709551615, 'sw', 'importacao', NOW(), 'falhou', 'x')");
  for (int run = 0; run < 2; ++run) {
    // Three rows, then four: a second identical delivery would be skipped and not count as
    // concluded.
    testing::RunOutput out = Iquine(dir_.Write("f.csv", IquineFile(3 + run)));
    ASSERT_EQ(0, out.status) << out.err;
    EXPECT_EQ(std::string::npos, out.err.find("histórico não gravado")) << out.err;
  }
  EXPECT_EQ("2", Count("maquina = 'iquine' AND resultado = 'concluida' AND fim IS NOT NULL"));
}

// The recursive query plants 900 unfinished rows in one statement. All of them must be marked, but
// the log names ten and covers the other 890 with one line, so the output stays short however many
// there are.
TEST_F(ForgedHistoryTest, ManyRowsLeftRunningCostOneStatementAndAFewNotes) {
  if (IsSkipped()) return;
  AsOther(
      "INSERT INTO dosacor_historico (maquina, operacao, inicio, resultado, versao) "
      "WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 900) "
      "SELECT 'iquine', 'importacao', NOW(), 'em_andamento', 'x' FROM n");
  testing::RunOutput out = Iquine(dir_.Write("f.csv", IquineFile(3)));
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_EQ(std::string(10, '+'), Notes(out, "ficou marcada como abandonada"));
  EXPECT_EQ("+", Notes(out,
                       "atenção: outras execuções da Iquine no histórico também terminaram "
                       "sem registrar o fim e ficaram marcadas como abandonadas\n"));
  EXPECT_EQ("900", Count("resultado = 'abandonada'"));
  EXPECT_EQ("0", Count("resultado = 'em_andamento'"));
}

// The planted row is the newest concluded import, so both the listing and the decision to skip
// have to read it. Its file list is 100000 brackets deep, and its hashes fit neither the delivery
// nor the live table.
TEST_F(ForgedHistoryTest, DeepBracketsAndHugeRowsAreReadBounded) {
  if (IsSkipped()) return;
  const std::string file = dir_.Write("f.csv", IquineFile(3));
  ASSERT_EQ(0, Iquine(file).status);
  // The last concluded import, as the skip reads it.
  AsOther(
      "INSERT INTO dosacor_historico (maquina, operacao, inicio, fim, resultado, versao, "
      "arquivos, catalogo_sha256, entrega_sha256) VALUES ('iquine', 'importacao', NOW(), "
      "NOW(), 'concluida', 'x', CONCAT(REPEAT('[', 100000), REPEAT(']', 100000)), "
      "REPEAT('a', 64), REPEAT('b', 64))");
  testing::RunOutput out = testing::RunDosacor({"-historico"}, dir_.path());
  ASSERT_EQ(0, out.status) << out.err;
  out = testing::RunDosacor({"-historico", "-relatorio", "h.json"}, dir_.path());
  ASSERT_EQ(0, out.status) << out.err;
  nlohmann::json listing = nlohmann::json::parse(testing::FileContent(dir_.path() + "/h.json"));
  // The list that could not be used comes out as null, and the listing still succeeds.
  EXPECT_TRUE(listing["execucoes"][0]["arquivos"].is_null());
  out = Iquine(file);
  ASSERT_EQ(0, out.status) << out.err;
  // The delivery is the one already live, but the newest concluded row does not describe it, so it
  // is imported and not skipped.
  EXPECT_EQ("concluida", *Last("resultado").at(0));

  // Columns made larger than the tool writes them come back cut.
  AsOther("ALTER TABLE dosacor_historico MODIFY mensagem LONGTEXT");
  AsOther(
      "INSERT INTO dosacor_historico (maquina, operacao, inicio, resultado, versao, "
      "mensagem) VALUES ('sw', 'importacao', NOW(), 'falhou', 'x', REPEAT('m', 200000))");
  out = testing::RunDosacor({"-historico", "-relatorio", "h.json"}, dir_.path());
  ASSERT_EQ(0, out.status) << out.err;
  listing = nlohmann::json::parse(testing::FileContent(dir_.path() + "/h.json"));
  // Of the 200000 characters planted, 65536 are returned, which is 64 KiB.
  EXPECT_EQ(65536u, listing["execucoes"][0]["mensagem"].get<std::string>().size());
}

// LOCK TABLES by another account holds the run no longer than the history's short waits.
TEST_F(ForgedHistoryTest, ALockedHistoryIsANoteNotAWait) {
  if (IsSkipped()) return;
  AsOther("LOCK TABLES dosacor_historico WRITE");
  testing::RunOutput out = Iquine(dir_.Write("f.csv", IquineFile(3)));
  // The lock must go before the count below, which reads the same table from another connection
  // and would wait behind it.
  AsOther("UNLOCK TABLES");
  ASSERT_EQ(0, out.status) << out.err;
  // 1205 is the server's error for a lock wait that timed out. It costs the run its history row,
  // not the import, which still ends with 0.
  EXPECT_NE(std::string::npos, out.err.find("atenção: histórico não gravado (início): Error 1205"))
      << out.err;
  EXPECT_EQ("0", Count("maquina = 'iquine'"));
}

TEST_F(HistoryTest, ReadsTheSettingsFileNamedByConfig) {
  if (IsSkipped()) return;
  const std::string settings = dir_.Write("etc/banco.env", db_->EnvFile());
  ::chmod(settings.c_str(), 0644);
  // With the usual .env gone, a successful run can only have taken its settings from the file
  // named by -config.
  std::filesystem::remove(dir_.path() + "/.env");
  testing::RunOutput out = Iquine(dir_.Write("f.csv", IquineFile(3)), {"-config", settings});
  ASSERT_EQ(0, out.status) << out.err;
  EXPECT_NE(std::string::npos, out.err.find("atenção: " + settings +
                                            " pode ser lido por outros usuários (modo 0644); use "
                                            "chmod 600 " +
                                            settings))
      << out.err;
  // A settings file that was named but does not exist ends the run with 1.
  out = Iquine(dir_.path() + "/f.csv", {"-config", dir_.path() + "/nada.env"});
  EXPECT_EQ(1, out.status) << out.err;
}

}  // namespace
}  // namespace dosacor
