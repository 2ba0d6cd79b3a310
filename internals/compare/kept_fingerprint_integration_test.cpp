/*
 * Checks against a real server that a table's fingerprint follows its rows and ignores their
 * order, the table's name and its comment. Table a stays untouched as the reference, b is a
 * reordered copy that gets renamed to c, and d is rebuilt from a for each edit.
 */
#include <gtest/gtest.h>

#include "internals/compare/kept_fingerprint.h"
#include "internals/publish/work_table.h"
#include "testing/scratch_fixture.h"

namespace dosacor::compare {
namespace {

class KeptFingerprintTest : public testing::ScratchTest {
 protected:
  // Gives "" after recording a failure, so the test can go on.
  std::string Kept(const std::string& table) {
    std::unique_ptr<db::Handle> db = Connect();
    Result<std::string> kept = ReadKeptFingerprint(Deadline::None(), *db, table);
    EXPECT_TRUE(kept.ok()) << kept.status().message();
    return kept.ok() ? kept.value() : "";
  }
};

constexpr char kRows[] =
    "('T', 'IQ-1', 'Azul', 'ACR', 'P', '0,9 L', 900, 'PRETO', 1.50, 'aa'), "
    "('T', 'IQ-1', 'Azul', 'ACR', 'P', '0,9 L', 900, 'AZUL', 2.00, 'aa'), "
    "(NULL, 'IQ-2', NULL, 'ACR', 'B', NULL, 3600, 'BRANCO', 0.25, 'bb')";
constexpr char kColumns[] =
    " (colecao, cor_codigo, cor_nome, produto, base, embalagem, capacidade, corante, mls, id) ";

// The same rows keep the fingerprint in any order, under another name, with keys and a comment;
// an amount changed, a row taken away and a copy of another put in its place, or a row more, each
// change it.
TEST_F(KeptFingerprintTest, TellsTheSameRowsFromAnyEdit) {
  db_->Exec(publish::CreateFormulaTable("a"));
  db_->Exec(publish::CreateFormulaTable("b"));
  db_->Exec(std::string("INSERT INTO a") + kColumns + "VALUES " + kRows);
  // Sorted by colourant downwards, so the rows go in by another order than in a.
  db_->Exec(std::string("INSERT INTO b") + kColumns +
            "SELECT colecao, cor_codigo, cor_nome, "
            "produto, base, embalagem, capacidade, corante, mls, id FROM a ORDER BY corante DESC");
  const std::string kept = Kept("a");
  // Stops here if the read failed; otherwise two failed reads would compare equal as "".
  ASSERT_EQ(64u, kept.size());
  EXPECT_EQ(kept, Kept("b"));
  db_->Exec("ALTER TABLE b COMMENT = 'dosacor entrega 1234'");
  db_->Exec("RENAME TABLE b TO c");
  EXPECT_EQ(kept, Kept("c"));

  // The second edit keeps the count at three rows, so a fingerprint that merely counted would miss
  // it. The last one turns a NULL into an empty string.
  const char* edits[] = {
      "UPDATE d SET mls = 1.51 WHERE corante = 'PRETO'",
      "DELETE FROM d WHERE corante = 'AZUL'; INSERT INTO d SELECT * FROM a WHERE corante = 'PRETO'",
      "INSERT INTO d SELECT * FROM a WHERE corante = 'BRANCO'",
      "UPDATE d SET cor_nome = '' WHERE cor_codigo = 'IQ-2'",
  };
  for (const char* edit : edits) {
    SCOPED_TRACE(edit);
    db_->Exec("DROP TABLE IF EXISTS d; CREATE TABLE d LIKE a; INSERT INTO d SELECT * FROM a");
    // Checked before the edit too, so a difference afterwards comes from the edit and not from the
    // copying.
    EXPECT_EQ(kept, Kept("d"));
    db_->Exec(edit);
    EXPECT_NE(kept, Kept("d"));
  }
  std::unique_ptr<db::Handle> db = Connect();
  EXPECT_FALSE(ReadKeptFingerprint(Deadline::None(), *db, "missing").ok());
}

}  // namespace
}  // namespace dosacor::compare
