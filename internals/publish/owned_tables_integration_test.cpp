// Objects that another account puts under the names the tool owns, against whole runs of the tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/database.h"
#include "testing/deliveries.h"
#include "testing/scratch_fixture.h"
#include "testing/subprocess.h"

namespace dosacor::publish {
namespace {

using testing::Row;

std::string IquineFile(int colours) {
  std::string text = testing::kIquineHeader;
  for (int i = 0; i < colours; ++i) {
    text += "Tons;IQ-" + std::to_string(i) + ";Cor;;Acrilico;P;0,9 L;900;PRETO;1,5\n";
  }
  return text;
}

std::string ViewRefusal(const std::string& name) {
  return name + " é uma visão, mas o dosacor usa este nome para uma tabela sua: apague a visão " +
         "(DROP VIEW " + name + ") ou dê outro nome a ela e rode de novo; nada foi mudado";
}

std::string EngineRefusal(const std::string& name, const std::string& engine) {
  return name + " é uma tabela " + engine +
         ", mas o dosacor usa este nome só para tabelas InnoDB: converta-a (ALTER TABLE " + name +
         " ENGINE=InnoDB) ou apague-a e rode de novo; nada foi mudado";
}

class OwnedTablesTest : public testing::ScratchTest {
 protected:
  void Fresh() {
    db_ = std::make_unique<testing::ScratchDatabase>();
    dir_.Write(".env", db_->EnvFile());
  }
  testing::RunOutput Iquine(int colours, const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"-maquina", "iquine", "-arquivo",
                                     dir_.Write("iquine.csv", IquineFile(colours))};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }
  testing::RunOutput Coral(int lines, const std::vector<std::string>& more = {}) const {
    dir_.Write("coral/a.txt", testing::CoralFile(lines));
    std::vector<std::string> args = {"-maquina", "coral", "-pasta", "coral"};
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args);
  }
  // Every object of the database, its kind and engine, and the rows of every base table.
  std::vector<Row> State() const {
    std::vector<Row> state = db_->Rows(
        "SELECT TABLE_NAME, TABLE_TYPE, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA "
        "= DATABASE() ORDER BY 1");
    for (const Row& object : db_->Rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                       "TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'BASE TABLE' "
                                       // The history records the refused run: its one change.
                                       "AND TABLE_NAME <> 'dosacor_historico' ORDER BY 1")) {
      for (Row& row : db_->Rows("CHECKSUM TABLE `" + *object[0] + "`")) state.push_back(row);
    }
    return state;
  }
};

// Two imports of each brand, then an object under one of the names: the run stops before
// anything changes, naming it and what to do.
TEST_F(OwnedTablesTest, ViewOrOtherEngineUnderANameOfTheToolsStopsTheRunFirst) {
  struct Case {
    const char* hostile;  // what another account made
    const char* brand;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"CREATE VIEW dosacor_iquine_descarte AS SELECT 1 AS x",
       "iquine",
       {},
       ViewRefusal("dosacor_iquine_descarte")},
      {"CREATE VIEW dosacor_iquine_troca AS SELECT 1 AS x",
       "iquine",
       {"-reverter"},
       ViewRefusal("dosacor_iquine_troca")},
      {"DROP TABLE dosacor_iquine_anterior; CREATE VIEW dosacor_iquine_anterior AS SELECT * FROM "
       "dosacor_iquine",
       "iquine",
       {},
       ViewRefusal("dosacor_iquine_anterior")},
      {"DROP TABLE dosacor_iquine_anterior; CREATE VIEW dosacor_iquine_anterior AS SELECT * FROM "
       "dosacor_iquine",
       "iquine",
       {"-reverter"},
       ViewRefusal("dosacor_iquine_anterior")},
      {"ALTER TABLE dosacor_iquine_anterior ENGINE=MyISAM",
       "iquine",
       {},
       EngineRefusal("dosacor_iquine_anterior", "MyISAM")},
      {"CREATE TABLE dosacor_iquine_carga_0123456789abcdef (x INT) ENGINE=MEMORY",
       "iquine",
       {},
       EngineRefusal("dosacor_iquine_carga_0123456789abcdef", "MEMORY")},
      {"CREATE VIEW dosacor_iquine_carga AS SELECT 1 AS x",
       "iquine",
       {"-validar"},
       ViewRefusal("dosacor_iquine_carga")},
      {"CREATE SEQUENCE dosacor_iquine_descarte",
       "iquine",
       {},
       "dosacor_iquine_descarte é um objeto do tipo SEQUENCE, mas o dosacor usa este nome para "
       "uma tabela sua: apague-o ou dê outro nome a ele e rode de novo; nada foi mudado"},
      {"CREATE TABLE dosacor_bloqueio (tabela VARCHAR(64) PRIMARY KEY) ENGINE=MyISAM",
       "iquine",
       {},
       EngineRefusal("dosacor_bloqueio", "MyISAM")},
      {"ALTER TABLE dosacor_trava ENGINE=MyISAM",
       "iquine",
       {},
       EngineRefusal("dosacor_trava", "MyISAM")},
      {"ALTER TABLE dosacor_trava ENGINE=MyISAM",
       "coral",
       {"-validar"},
       EngineRefusal("dosacor_trava", "MyISAM")},
      {"CREATE VIEW dosacor_coral_descarte AS SELECT 1 AS x",
       "coral",
       {},
       ViewRefusal("dosacor_coral_descarte")},
      {"RENAME TABLE stg_coral TO outra; CREATE VIEW stg_coral AS SELECT * FROM outra",
       "coral",
       {},
       ViewRefusal("stg_coral")},
      {"ALTER TABLE stg_coral ENGINE=MyISAM", "coral", {}, EngineRefusal("stg_coral", "MyISAM")},
      {"CREATE VIEW stg_coral_carga_0123456789abcdef AS SELECT 1 AS x",
       "coral",
       {"-validar"},
       ViewRefusal("stg_coral_carga_0123456789abcdef")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostile + std::string(" / ") + c.brand);
    // Sequences are MariaDB's alone.
    if (testing::TestServerIsMysql() && std::string(c.hostile).starts_with("CREATE SEQUENCE")) {
      continue;
    }
    Fresh();
    const bool coral = std::string(c.brand) == "coral";
    for (int colours : {3, 4}) ASSERT_EQ(0, (coral ? Coral(colours) : Iquine(colours)).status);
    db_->Exec(c.hostile);
    const std::vector<Row> before = State();
    const bool revert = !c.args.empty() && c.args[0] == "-reverter";
    testing::RunOutput run = revert  ? RunTool({"-maquina", c.brand, "-reverter"})
                             : coral ? Coral(5, c.args)
                                     : Iquine(5, c.args);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_EQ(c.message, testing::LastLogMessage(run.err));
    EXPECT_EQ(before, State());
  }
}

// The validation stages in a table of its own: a view named as its staging table once was leads
// nowhere.
TEST_F(OwnedTablesTest, ValidationStagesNeitherThroughAViewNorIntoIt) {
  testing::ScratchDatabase other;
  other.Exec("CREATE TABLE alheia (recordid INT, colorid VARCHAR(60)) ENGINE=InnoDB");
  other.Exec("INSERT INTO alheia VALUES (1, 'ALHEIA')");
  ASSERT_EQ(0, Coral(3).status);
  db_->Exec("CREATE VIEW stg_coral_validacao AS SELECT * FROM `" + other.name() + "`.alheia");
  const std::vector<Row> before = State();
  testing::RunOutput run = Coral(4, {"-validar", "-estrito"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("1 fórmula nova")) << run.err;
  EXPECT_EQ(before, State());
  EXPECT_EQ((std::vector<Row>{{"1", "ALHEIA"}}), other.Rows("SELECT * FROM alheia"));
}

// Once the new catalogue is live, a table that cannot be dropped is a note, not a failed swap:
// here the catalogue before the previous one, which a foreign key of another table holds.
TEST_F(OwnedTablesTest, TableThatCannotBeDroppedAfterTheSwapIsANote) {
  ASSERT_EQ(0, Iquine(3).status);
  ASSERT_EQ(0, Iquine(4).status);
  // A key of its own, unique as MySQL wants a key that a foreign key names to be.
  db_->Exec(
      "ALTER TABLE dosacor_iquine_anterior ADD UNIQUE KEY unica (cor_codigo); "
      "CREATE TABLE filha (c VARCHAR(40), FOREIGN KEY (c) REFERENCES dosacor_iquine_anterior "
      "(cor_codigo)) ENGINE=InnoDB DEFAULT CHARSET=latin1");
  testing::RunOutput run = Iquine(5, {"-relatorio", "r.json"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("Importação da máquina iquine concluída", testing::LastLogMessage(run.err));
  EXPECT_NE(std::string::npos,
            run.err.find("atenção: as fórmulas novas de dosacor_iquine estão em uso, mas a tabela "
                         "dosacor_iquine_descarte não pôde ser apagada ("))
      << run.err;
  EXPECT_EQ("5", db_->Value("SELECT COUNT(*) FROM dosacor_iquine"));
  EXPECT_EQ("4", db_->Value("SELECT COUNT(*) FROM dosacor_iquine_anterior"));
  EXPECT_EQ("3", db_->Value("SELECT COUNT(*) FROM dosacor_iquine_descarte"));
  EXPECT_EQ("0", db_->WorkTables());
}

}  // namespace
}  // namespace dosacor::publish
