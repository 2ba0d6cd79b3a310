#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internals/options/options.h"
#include "internals/publish/lease.h"
#include "testing/database.h"
#include "testing/scratch_fixture.h"

namespace dosacor::publish {
namespace {

using testing::Row;

// The claim on "dosacor_x" taken by hand on a single server, which keeps the rows as a cluster
// would.
class LeaseTest : public testing::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    if (IsSkipped()) return;
    run_ = Connect();
    db_->Exec(Lease::CreateTable());
  }

  std::optional<Lease> Take(std::chrono::seconds expiry = options::kDefaultClaimExpiry) {
    Result<std::optional<Lease>> lease = Lease::Take(ctx_, *run_, "dosacor_x", expiry);
    EXPECT_TRUE(lease.ok()) << lease.status().message();
    return lease.ok() ? std::move(lease.value()) : std::nullopt;
  }

  Deadline ctx_ = Deadline::None();
  std::unique_ptr<db::Handle> run_;
};

// Another run's claim, by when it was last renewed; the expiry is 120 seconds.
TEST_F(LeaseTest, AClaimRenewedOutsideTheExpiryEitherWayIsTakenOver) {
  struct Case {
    const char* renewed;
    bool taken_over;
  };
  for (const Case& c : {Case{"NOW(6) - INTERVAL 200 SECOND", true}, Case{"NOW(6)", false},
                        Case{"NOW(6) + INTERVAL 60 SECOND", false},
                        Case{"NOW(6) + INTERVAL 1 DAY", true}, Case{"'2999-12-31'", true}}) {
    SCOPED_TRACE(c.renewed);
    db_->Exec(std::string("DELETE FROM dosacor_bloqueio; INSERT INTO dosacor_bloqueio VALUES "
                          "('dosacor_x', 'outra', ") +
              c.renewed + ")");
    std::optional<Lease> lease = Take();
    EXPECT_EQ(c.taken_over, lease.has_value());
    if (lease) lease->Release(ctx_, *run_);
  }
}

// Put back as it was after a renewal found it gone, the claim is no longer this run's: another
// may have held it meanwhile.
TEST_F(LeaseTest, AClaimARenewalFoundGoneStaysLost) {
  std::optional<Lease> lease = Take(std::chrono::seconds(2));  // a renewal every second
  ASSERT_TRUE(lease);
  EXPECT_TRUE(lease->StillOurs(ctx_, *run_).value());

  const std::vector<Row> claim = db_->Rows("SELECT tabela, dono FROM dosacor_bloqueio");
  ASSERT_EQ((std::vector<Row>{{"dosacor_x", lease->owner()}}), claim);
  db_->Exec("DELETE FROM dosacor_bloqueio");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  db_->Exec("INSERT INTO dosacor_bloqueio VALUES ('dosacor_x', '" + lease->owner() + "', NOW(6))");
  EXPECT_FALSE(lease->StillOurs(ctx_, *run_).value());
}

}  // namespace
}  // namespace dosacor::publish
