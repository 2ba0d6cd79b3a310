#include <gtest/gtest.h>

#include "internals/publish/work_table.h"
#include "internals/run/missing_products.h"
#include "testing/scratch_fixture.h"

namespace dosacor::run {
namespace {

class MissingProductsDatabaseTest : public testing::ScratchTest {};

// The live table's products the work table lacks, each with its formulas (ids, not rows); a
// product without a name is none, and a product the delivery has is not missing however few of
// its formulas it keeps.
TEST_F(MissingProductsDatabaseTest, CountsTheFormulasOfEachProductGone) {
  db_->Exec(publish::CreateFormulaTable("vivo"));
  db_->Exec(publish::CreateFormulaTable("novo"));
  db_->Exec(
      "INSERT INTO vivo (produto, corante, id) VALUES ('ACRILICO', 'AZ', 'a1'), ('ACRILICO', "
      "'PR', 'a1'), ('ACRILICO', 'AZ', 'a2'), ('ESMALTE', 'AZ', 'e1'), ('PISO', 'AZ', 'p1'), "
      "('PISO', 'AZ', 'p2'), (NULL, 'AZ', 'n1'), ('ESMALTE O''BRIEN', 'AZ', 'o1')");
  db_->Exec(
      "INSERT INTO novo (produto, corante, id) VALUES ('PISO', 'AZ', 'p9'), (NULL, 'AZ', 'x')");
  std::unique_ptr<db::Handle> db = Connect();
  ASSERT_TRUE(db);
  const Deadline ctx = Deadline::After(std::chrono::seconds(30));
  Result<std::vector<MissingProduct>> missing = MissingProducts(ctx, *db, "vivo", "novo");
  ASSERT_TRUE(missing.ok()) << missing.status().message();
  EXPECT_EQ((std::vector<MissingProduct>{{"ACRILICO", 2}, {"ESMALTE", 1}, {"ESMALTE O'BRIEN", 1}}),
            missing.value());

  db_->Exec(
      "INSERT INTO novo (produto, id) VALUES ('ACRILICO', 'a1'), ('ESMALTE', 'e1'), "
      "('ESMALTE O''BRIEN', 'o1')");
  missing = MissingProducts(ctx, *db, "vivo", "novo");
  ASSERT_TRUE(missing.ok()) << missing.status().message();
  EXPECT_EQ(std::vector<MissingProduct>{}, missing.value());
}

}  // namespace
}  // namespace dosacor::run
