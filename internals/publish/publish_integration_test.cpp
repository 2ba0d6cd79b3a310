#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "pkg/db/db.h"
#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::publish {
namespace {

using testing::Row;
using testing::RunOutput;
using Clock = std::chrono::steady_clock;

// An Iquine file of `colours` formulas of one colourant each, the amounts `amount`.
std::string IquineFile(int colours, const std::string& amount = "1,5") {
  std::string text = testing::kIquineHeader;
  for (int i = 0; i < colours; ++i) {
    text += "Tons;IQ-" + std::to_string(i) + ";Cor;;Acrilico;P;0,9 L;900;PRETO;" + amount + "\n";
  }
  return text;
}

// Runs of the tool against a scratch database, with a second and third connection of the tests'
// own for the stores' readers.
class PublishTest : public testing::ScratchTest {
 protected:
  RunOutput Import(const std::string& text, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-maquina", "iquine", "-arquivo",
                                     dir_.Write("iquine.csv", text)};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }
  RunOutput Revert(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-maquina", "iquine", "-reverter"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }

  std::string Checksum(const std::string& table) {
    return db_->Rows("CHECKSUM TABLE " + table).at(0).at(1).value_or("NULL");
  }
  // The brand's tables; the lock's table is not one.
  std::vector<Row> Tables() { return db_->Rows("SHOW TABLES LIKE 'dosacor\\_iquine%'"); }
};

// A store's reader that keeps the brand table in an open transaction for `hold`, and a poller that
// reads it every 100 ms meanwhile, timing each read.
class Readers {
 public:
  Readers(std::unique_ptr<db::Handle> reader, std::unique_ptr<db::Handle> poller,
          std::chrono::milliseconds hold)
      : reader_(std::move(reader)), poller_(std::move(poller)) {
    const Deadline ctx = Deadline::None();
    EXPECT_TRUE(reader_->Exec(ctx, "START TRANSACTION").ok());
    EXPECT_TRUE(reader_->QueryValue(ctx, "SELECT COUNT(*) FROM dosacor_iquine").ok());
    holding_ = std::thread([this, hold] {
      std::this_thread::sleep_for(hold);
      EXPECT_TRUE(reader_->Exec(Deadline::None(), "COMMIT").ok());
    });
    polling_ = std::thread([this] {
      while (!stop_.load()) {
        const Clock::time_point start = Clock::now();
        EXPECT_TRUE(
            poller_->QueryValue(Deadline::None(), "SELECT COUNT(*) FROM dosacor_iquine").ok());
        longest_ = std::max(longest_, Clock::now() - start);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  // Waits for the reader to end and stops the poller.
  void Join() {
    holding_.join();
    stop_.store(true);
    polling_.join();
  }
  ~Readers() {
    if (holding_.joinable()) Join();
  }
  uint64_t reader_id() const { return reader_->server_id(); }
  double longest_seconds() const { return std::chrono::duration<double>(longest_).count(); }

 private:
  std::unique_ptr<db::Handle> reader_, poller_;
  std::thread holding_, polling_;
  std::atomic<bool> stop_{false};
  Clock::duration longest_{};
};

TEST_F(PublishTest, SwapWaitsForAReaderWithoutStallingTheOthers) {
  ASSERT_EQ(0, Import(IquineFile(3)).status);
  Readers readers(Connect(), Connect(), std::chrono::seconds(8));
  const Clock::time_point start = Clock::now();
  RunOutput run = Import(IquineFile(5), {"-espera-troca", "30"});
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  readers.Join();
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_GT(took, 6.0);
  EXPECT_EQ("5", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
  EXPECT_LT(readers.longest_seconds(), 3.0);
  EXPECT_NE(std::string::npos,
            run.err.find("atenção: a troca de dosacor_iquine espera pela tabela, usada por: id " +
                         std::to_string(readers.reader_id()) + " "))
      << run.err;
}

TEST_F(PublishTest, SwapGivesUpAtItsBudgetKeepingThePreviousFormulas) {
  ASSERT_EQ(0, Import(IquineFile(2)).status);
  ASSERT_EQ(0, Import(IquineFile(3)).status);
  const std::string before = Checksum("dosacor_iquine");
  const std::string previous = Checksum("dosacor_iquine_anterior");
  Readers readers(Connect(), Connect(), std::chrono::seconds(8));
  RunOutput run = Import(IquineFile(5), {"-espera-troca", "3", "-relatorio", "r.json"});
  readers.Join();
  EXPECT_EQ(1, run.status) << run.err;
  const std::string message =
      "a troca de dosacor_iquine esperou 3 s pelas conexões que usam a tabela (-espera-troca 3); "
      "nada foi trocado e as fórmulas anteriores foram mantidas";
  EXPECT_EQ(message, testing::LastLogMessage(run.err));
  EXPECT_EQ(before, Checksum("dosacor_iquine"));
  EXPECT_EQ(previous, Checksum("dosacor_iquine_anterior"));
  EXPECT_EQ((std::vector<Row>{{"dosacor_iquine"}, {"dosacor_iquine_anterior"}}), Tables());
  EXPECT_LT(readers.longest_seconds(), 3.0);
  nlohmann::json report = nlohmann::json::parse(std::ifstream(dir_.path() + "/r.json"));
  EXPECT_EQ(message, report["erro"]);
  EXPECT_EQ("ocupado", report["categoria_erro"]);
  EXPECT_EQ("falhou", report["resultado"]);
}

TEST_F(PublishTest, RevertSwapsThePreviousCatalogueBackAndForth) {
  ASSERT_EQ(0, Import(IquineFile(3, "1,5")).status);
  const std::string first = Checksum("dosacor_iquine");
  ASSERT_EQ(0, Import(IquineFile(4, "2,5")).status);
  const std::string second = Checksum("dosacor_iquine");
  ASSERT_NE(first, second);
  EXPECT_EQ(first, Checksum("dosacor_iquine_anterior"));

  RunOutput run = Revert({"-relatorio", "r.json"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(
      "Reversão da máquina iquine concluída: voltou a valer o catálogo que a última troca tinha "
      "substituído (3 linhas); o que valia até agora (4 linhas) ficou como anterior",
      testing::LastLogMessage(run.err));
  EXPECT_NE(std::string::npos, run.err.find("tabela dosacor_iquine: 3 linhas depois, 4 antes;"))
      << run.err;
  EXPECT_EQ(first, Checksum("dosacor_iquine"));
  EXPECT_EQ(second, Checksum("dosacor_iquine_anterior"));
  nlohmann::json report = nlohmann::json::parse(std::ifstream(dir_.path() + "/r.json"));
  EXPECT_EQ("reversao", report["operacao"]);
  EXPECT_EQ(true, report["sucesso"]);
  EXPECT_EQ(4, report["tabelas"][0]["linhas_antes"]);
  EXPECT_EQ(3, report["tabelas"][0]["linhas_depois"]);

  ASSERT_EQ(0, Revert().status);
  EXPECT_EQ(second, Checksum("dosacor_iquine"));
  EXPECT_EQ(first, Checksum("dosacor_iquine_anterior"));
  EXPECT_EQ((std::vector<Row>{{"dosacor_iquine"}, {"dosacor_iquine_anterior"}}), Tables());
}

TEST_F(PublishTest, RevertWithoutAPreviousCatalogueChangesNothing) {
  ASSERT_EQ(0, Import(IquineFile(3), {"-descartar-anterior"}).status);
  EXPECT_EQ(std::vector<Row>{{"dosacor_iquine"}}, Tables());
  const std::string now = Checksum("dosacor_iquine");
  RunOutput run = Revert();
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "não há fórmulas anteriores da Iquine para restaurar: a tabela dosacor_iquine_anterior não "
      "existe; nada foi mudado",
      testing::LastLogMessage(run.err));
  EXPECT_EQ(now, Checksum("dosacor_iquine"));
  EXPECT_EQ(std::vector<Row>{{"dosacor_iquine"}}, Tables());

  run = Revert({"-arquivo", "x.csv"});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("-reverter não lê arquivos: informe só a -maquina", testing::LastLogMessage(run.err));
}

TEST_F(PublishTest, RevertIsTurnedAwayWhileAnImportRuns) {
  ASSERT_EQ(0, Import(IquineFile(3)).status);
  ASSERT_EQ(0, Import(IquineFile(4)).status);
  const std::string now = Checksum("dosacor_iquine");
  // The import waits at its swap for the reader, holding the brand meanwhile.
  Readers readers(Connect(), Connect(), std::chrono::seconds(6));
  RunOutput import;
  std::thread importing([&] { import = Import(IquineFile(5), {"-espera-troca", "2"}); });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  RunOutput revert = Revert();
  importing.join();
  readers.Join();
  EXPECT_EQ(1, revert.status);
  EXPECT_EQ(
      "outra importação da Iquine está em andamento neste banco; tente de novo quando ela "
      "terminar",
      testing::LastLogMessage(revert.err));
  EXPECT_EQ(1, import.status) << import.err;
  EXPECT_EQ(now, Checksum("dosacor_iquine"));
}

TEST_F(PublishTest, NewCatalogueGoesLiveWithItsOwnStatistics) {
  ASSERT_EQ(0, Import(IquineFile(3)).status);
  ASSERT_EQ(0, Import(IquineFile(40)).status);
  EXPECT_EQ("40", db_->Value("SELECT TABLE_ROWS FROM information_schema.TABLES WHERE "
                             "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'dosacor_iquine'"));
  EXPECT_EQ("40", db_->Value("SELECT n_rows FROM mysql.innodb_table_stats WHERE database_name = "
                             "DATABASE() AND table_name = 'dosacor_iquine'"));
}

// Every kind of trigger a store may put on its brand table, two of them on one event in an order
// of their own.
const char kTriggers[] =
    "CREATE TABLE auditoria (evento VARCHAR(40), codigo VARCHAR(40));"
    "CREATE TRIGGER bi BEFORE INSERT ON dosacor_iquine FOR EACH ROW SET NEW.cor_nome = "
    "CONCAT('[', NEW.cor_nome, ']');"
    "CREATE TRIGGER ai AFTER INSERT ON dosacor_iquine FOR EACH ROW INSERT INTO auditoria VALUES "
    "('ai', NEW.cor_codigo);"
    "CREATE TRIGGER bu BEFORE UPDATE ON dosacor_iquine FOR EACH ROW SET NEW.mls = NEW.mls + 0;"
    "CREATE TRIGGER au AFTER UPDATE ON dosacor_iquine FOR EACH ROW INSERT INTO auditoria VALUES "
    "('au', NEW.cor_codigo);"
    "CREATE TRIGGER bd BEFORE DELETE ON dosacor_iquine FOR EACH ROW INSERT INTO auditoria VALUES "
    "('bd', OLD.cor_codigo);"
    "CREATE TRIGGER ad AFTER DELETE ON dosacor_iquine FOR EACH ROW INSERT INTO auditoria VALUES "
    "('ad', OLD.cor_codigo);"
    "SET SESSION sql_mode = 'ANSI_QUOTES,NO_BACKSLASH_ESCAPES';"
    "CREATE TRIGGER ad2 AFTER DELETE ON dosacor_iquine FOR EACH ROW PRECEDES ad INSERT INTO "
    "auditoria VALUES ('ad2 \\', OLD.cor_codigo);"
    "CREATE TRIGGER ad3 AFTER DELETE ON dosacor_iquine FOR EACH ROW FOLLOWS ad INSERT INTO "
    "auditoria VALUES ('ad3', OLD.cor_codigo);";

class TriggersTest : public PublishTest {
 protected:
  // Each trigger as the server shows it, but for when it was made.
  std::vector<Row> Shown() {
    std::vector<Row> shown;
    for (const Row& name : db_->Rows("SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
                                     "TRIGGER_SCHEMA = DATABASE() ORDER BY 1")) {
      Row row = db_->Rows("SHOW CREATE TRIGGER " + *name.at(0)).at(0);
      row.resize(6);
      // MySQL keeps the ';' that ended a trigger's statement among others, not that of one sent
      // alone: the same trigger either way.
      if (row[2] && row[2]->ends_with(';')) row[2]->pop_back();
      shown.push_back(row);
    }
    return shown;
  }
  std::vector<Row> Placed() {
    return db_->Rows(
        "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, EVENT_MANIPULATION, ACTION_TIMING, "
        "ACTION_ORDER FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE() "
        "ORDER BY EVENT_MANIPULATION, ACTION_TIMING, ACTION_ORDER");
  }
};

TEST_F(TriggersTest, StayOnTheLiveTableThroughImportsAndReverts) {
  ASSERT_EQ(0, Import(IquineFile(2)).status);
  db_->Exec(kTriggers);
  const std::vector<Row> shown = Shown(), placed = Placed();
  ASSERT_EQ(8u, shown.size());

  RunOutput run = Import(IquineFile(3));
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("gatilhos mantidos em dosacor_iquine: \"ad2\", \"ad\", \"ad3\", "
                         "\"bd\", \"ai\", \"bi\", \"au\", \"bu\"\n"))
      << run.err;
  EXPECT_EQ(shown, Shown());
  EXPECT_EQ(placed, Placed());
  ASSERT_EQ(0, Revert().status);
  EXPECT_EQ(shown, Shown());
  EXPECT_EQ(placed, Placed());

  // They fire on the live table, in their order.
  db_->Exec("DELETE FROM auditoria; DELETE FROM dosacor_iquine WHERE cor_codigo = 'IQ-0'");
  EXPECT_EQ((std::vector<Row>{{"bd"}, {"ad2 \\"}, {"ad"}, {"ad3"}}),
            db_->Rows("SELECT evento FROM auditoria"));
}

TEST_F(TriggersTest, AccountWithoutTheTriggerRightIsRefusedUpFront) {
  ASSERT_EQ(0, Import(IquineFile(2)).status);
  db_->Exec(kTriggers);
  const std::string user = "sem_gatilho_" + db_->name().substr(db_->name().size() - 6);
  db_->Exec("CREATE USER '" + user +
            "'@'127.0.0.1' IDENTIFIED BY 'senha';"
            "GRANT CREATE, DROP, ALTER, INSERT, UPDATE, DELETE, SELECT ON " +
            db_->name() + ".* TO '" + user + "'@'127.0.0.1'");
  struct DropUser {
    testing::ScratchDatabase& db;
    std::string user;
    ~DropUser() { db.Exec("DROP USER '" + user + "'@'127.0.0.1'"); }
  } drop{*db_, user};
  const std::string before = Checksum("dosacor_iquine");
  RunOutput run = testing::RunDosacor(
      {"-maquina", "iquine", "-arquivo", dir_.Write("iquine.csv", IquineFile(3))}, dir_.path(),
      {{"DB_USER", user}, {"DB_PASS", "senha"}});
  EXPECT_EQ(1, run.status);
  // MySQL shows such an account no trigger at all, not even their names.
  EXPECT_EQ(testing::TestServerIsMysql()
                ? "a conta não tem o direito TRIGGER na tabela dosacor_iquine: sem ele o MySQL não "
                  "mostra os gatilhos da tabela, que a troca perderia; conceda-o (GRANT TRIGGER) e "
                  "tente de novo; nada foi mudado"
                : "a conta não tem o direito TRIGGER na tabela dosacor_iquine, que tem os gatilhos "
                  "\"ad\", \"ad2\", \"ad3\", \"ai\", \"au\", \"bd\", \"bi\", \"bu\": sem ele a "
                  "troca os perderia; conceda-o (GRANT TRIGGER) e tente de novo; nada foi mudado",
            testing::LastLogMessage(run.err));
  EXPECT_EQ(before, Checksum("dosacor_iquine"));
  EXPECT_EQ(Placed().size(), 8u);
}

// Triggers made by another account can be made again with their definer only by an account that
// may name it (SET USER, or SUPER): without that right the run refuses before anything changes,
// naming those triggers and not the account's own; with it the triggers stay as they were.
TEST_F(TriggersTest, TriggersOfAnotherDefinerNeedTheRightToNameIt) {
  ASSERT_EQ(0, Import(IquineFile(2)).status);
  db_->Exec(kTriggers);
  testing::ScratchAccount account(*db_,
                                  "CREATE, DROP, ALTER, INSERT, UPDATE, DELETE, SELECT, TRIGGER");
  testing::QueryRows(account.params(),
                     "CREATE TRIGGER propria AFTER INSERT ON dosacor_iquine FOR EACH ROW SET @n = "
                     "NEW.cor_codigo");
  const std::vector<Row> shown = Shown(), placed = Placed(), tables = Tables();
  ASSERT_EQ(9u, shown.size());
  const std::string before = Checksum("dosacor_iquine");
  const std::map<std::string, std::string> as_account = {{"DB_USER", account.params().user},
                                                         {"DB_PASS", account.params().password}};
  const std::vector<std::string> args = {"-maquina", "iquine", "-arquivo",
                                         dir_.Write("iquine.csv", IquineFile(3))};

  // The rights are each server's own: MySQL also wants SYSTEM_USER of an account that recreates
  // the triggers of one that has it.
  const bool mysql = testing::TestServerIsMysql();
  const std::string rights =
      mysql ? "os direitos SET_ANY_DEFINER e SYSTEM_USER" : "o direito SET USER (nem SUPER)";
  RunOutput run = testing::RunDosacor(args, dir_.path(), as_account);
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ(
      "a conta não tem " + rights +
          ", sem o qual não pode recriar com o "
          "definidor deles os gatilhos \"ad\", \"ad2\", \"ad3\", \"ai\", \"au\", \"bd\", \"bi\", "
          "\"bu\" da tabela dosacor_iquine; conceda-o e tente de novo; nada foi mudado",
      testing::LastLogMessage(run.err));
  EXPECT_EQ(before, Checksum("dosacor_iquine"));
  EXPECT_EQ(tables, Tables());
  EXPECT_EQ(shown, Shown());
  EXPECT_EQ(placed, Placed());

  db_->Exec(std::string("GRANT ") + (mysql ? "SET_ANY_DEFINER, SYSTEM_USER" : "SET USER") +
            " ON *.* TO '" + account.params().user + "'@'127.0.0.1'");
  run = testing::RunDosacor(args, dir_.path(), as_account);
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("3", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
  EXPECT_EQ(shown, Shown());
  EXPECT_EQ(placed, Placed());
}

TEST_F(PublishTest, DiskFullGivesTheSpaceBackAndSaysSo) {
  // A formula table that holds little stands for a server whose disk is full: its work table is
  // made like it, and the server's error is the same, "The table '…' is full". The run's staging
  // table is its own and InnoDB, so the forming is what fills up.
  db_->Exec(
      "CREATE TABLE dosacor_coral (colecao VARCHAR(60), cor_codigo VARCHAR(40), cor_nome "
      "VARCHAR(200), produto VARCHAR(200), base VARCHAR(10), embalagem VARCHAR(40), capacidade "
      "INT, corante VARCHAR(40), mls DECIMAL(10,2), id CHAR(36)) ENGINE=MEMORY MAX_ROWS=100");
  std::string coral = testing::kCoralHeader;
  for (int i = 0; i < 3000; ++i) {
    coral += std::to_string(i) + ";CR" + std::to_string(i) +
             ";N;A;3600;PROD;AA;;;;;1;;;;;f;p;1;1;d;1;g;Cor;x;y;z;n\n";
  }
  dir_.Write("coral/a.txt", coral);
  RunOutput run = testing::RunDosacor({"-maquina", "coral", "-pasta", "coral"}, dir_.path());
  EXPECT_EQ(2, run.status);
  EXPECT_NE(std::string::npos, run.err.find("Error 1114 (HY000): The table 'dosacor_coral' is full"))
      << run.err;
  EXPECT_NE(std::string::npos, run.err.find("' is full")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("atenção: o disco do servidor de banco de dados está "
                                            "cheio: o que esta importação gravou foi apagado"))
      << run.err;
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM stg_coral"));
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM dosacor_coral"));
  EXPECT_EQ("0", db_->Value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                            "DATABASE() AND TABLE_NAME LIKE '%carga%'"));
  EXPECT_EQ(0, Import(IquineFile(3)).status);
}

}  // namespace
}  // namespace dosacor::publish
