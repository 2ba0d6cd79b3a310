/*
 * Checks the conversions between instants and their texts, in UTC and in three fixed zones. The
 * fixture sets TZ aside before each test and puts it back afterwards, so a test may switch zones
 * freely.
 */
#include "pkg/timefmt/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace dosacor::timefmt {
namespace {

// Fixed zones, so that the local texts do not depend on the machine.
class TimefmtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer getenv gave.
    const char* zone = std::getenv("TZ");
    if (zone) saved_ = zone;
    had_ = zone != nullptr;
  }
  void TearDown() override {
    // An unset TZ and an empty one mean different zones, hence the separate flag.
    if (had_) {
      ::setenv("TZ", saved_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  static void Zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TimefmtTest, WritesAndReadsBackInstants) {
  const Clock::time_point at = *ParseUtcDatetime("2026-12-16 13:32:05.123456");
  EXPECT_EQ("2026-12-16 13:32:05.123456", UtcDatetime(at));
  Zone("America/Sao_Paulo");
  EXPECT_EQ("2026-12-16T10:32:05.123-03:00", IsoLocal(at));
  EXPECT_EQ("16/12/2026 10:32", Local(at, "%d/%m/%Y %H:%M"));
  Zone("Asia/Kolkata");
  // Kolkata is 5:30 ahead, so 13:32 UTC becomes 19:02.
  EXPECT_EQ("2026-12-16T19:02:05.123+05:30", IsoLocal(at));
  Zone("UTC");
  EXPECT_EQ("2026-12-16T13:32:05.123+00:00", IsoLocal(at));
}

TEST_F(TimefmtTest, ReadsOnlyDatetimeTexts) {
  EXPECT_EQ(UtcDatetime(*ParseUtcDatetime("2026-01-02 03:04:05.5")), "2026-01-02 03:04:05.500000");
  EXPECT_EQ(UtcDatetime(*ParseUtcDatetime("2026-01-02 03:04:05")), "2026-01-02 03:04:05.000000");
  // The last text has seven fraction digits, one more than microseconds allow.
  for (const char* bad :
       {"", "ontem", "2026-01-02", "2026-01-02 03:04:05x", "2026-01-02 03:04:05.1234567"}) {
    EXPECT_FALSE(ParseUtcDatetime(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace dosacor::timefmt
