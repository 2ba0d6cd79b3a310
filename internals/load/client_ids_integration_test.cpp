#include <gtest/gtest.h>

#include "internals/load/client_ids.h"
#include "internals/publish/work_table.h"
#include "testing/database.h"

namespace dosacor::load {
namespace {

constexpr char kKey[] = "CONCAT(cor_codigo,'|',produto,'|',base,'|',capacidade)";

// Keys with accents, blanks at either end, an empty part, a long name and NULLs, in a latin1
// table and in a utf8mb4 one: the ids the client puts in are byte for byte the server's MD5().
void ExpectTheServersIds(const testing::ScratchDatabase& db) {
  db::Params params = db.params();
  params.local_infile = true;
  std::unique_ptr<db::Handle> handle = db::Handle::Open("mysql", params).value();
  ASSERT_TRUE(handle->Ping().ok());
  for (const char* charset : {"latin1", "utf8mb4"}) {
    SCOPED_TRACE(charset);
    db.Exec("DROP TABLE IF EXISTS f; " + publish::CreateFormulaTable("f"));
    db.Exec(std::string("ALTER TABLE f CONVERT TO CHARACTER SET ") + charset);
    db.Exec(
        "INSERT INTO f (cor_codigo, produto, base, capacidade, corante) VALUES "
        "('IQ-1021', 'ACRÍLICO FOSCO', 'P', 900, 'PRETO'), "
        "('IQ-1021', 'ACRÍLICO FOSCO', 'P', 900, 'AZUL'), "
        "('ÇÃO É', ' GALÃO ', '', 3600, 'X'), "
        "('', 'ESMALTE', 'B1', NULL, 'Y'), "
        "(NULL, 'ESMALTE', 'B1', 800, 'Z'), "
        "('" +
        std::string(40, 'Z') + "', '" + std::string(200, 'W') + "', 'M', 18000, 'W')");
    db.Exec(std::string("UPDATE f SET id = LEFT(SHA2(") + kKey + ", 256), 32)");
    Status replaced = ReplaceProvisionalIds(Deadline::None(), *handle, "f", "f", kKey);
    ASSERT_TRUE(replaced.ok()) << replaced.message();
    // Where the server has no MD5(), the client's digest of the stored bytes stands for it.
    const bool md5 = handle->dialect().has_md5();
    for (const testing::Row& row :
         db.Rows(std::string("SELECT id, ") + (md5 ? "MD5(" + std::string(kKey) + ")" : "NULL") +
                 ", CAST(" + kKey + " AS BINARY) FROM f")) {
      if (!row[2]) {
        EXPECT_EQ(std::nullopt, row[0]);
        continue;
      }
      EXPECT_EQ(Md5Hex(*row[2]), row[0].value_or("NULL"));
      if (md5) EXPECT_EQ(row[1], row[0]);
    }
    EXPECT_EQ("2", db.Value("SELECT COUNT(DISTINCT id) FROM f WHERE cor_codigo = 'IQ-1021' OR "
                            "cor_codigo = 'ÇÃO É' AND base = ''"));
    EXPECT_EQ("0", db.Value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                            "DATABASE() AND TABLE_NAME = 'f_ids'"));
  }
}

TEST(ClientIdsTest, GivesEveryRowTheIdTheServersMd5Gives) {
  DOSACOR_REQUIRE_SERVER();
  testing::ScratchDatabase db;
  ExpectTheServersIds(db);
}

// A server that makes every table on disk (MariaDB's enforce_storage_engine; MySQL can forbid
// engines only at start) gets the same ids.
TEST(ClientIdsTest, GivesTheSameIdsWhereMemoryTablesAreForbidden) {
  DOSACOR_REQUIRE_SERVER();
  if (testing::TestServerIsMysql()) GTEST_SKIP() << "MySQL forbids engines only at start";
  testing::ScratchDatabase db;
  db.Exec("SET GLOBAL enforce_storage_engine = 'InnoDB'");
  struct Restore {
    const testing::ScratchDatabase& db;
    ~Restore() { db.Exec("SET GLOBAL enforce_storage_engine = NULL"); }
  } restore{db};
  ExpectTheServersIds(db);
}

// The digests of known texts, so that a client whose MD5 differs from the servers' is caught.
TEST(ClientIdsTest, DigestsAreLowerCaseHexadecimal) {
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", Md5Hex(""));
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", Md5Hex("abc"));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223", ProvisionalIdHex("abc"));
}

}  // namespace
}  // namespace dosacor::load
