#include "pkg/db/server_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace dosacor::db {
namespace {

TEST(LoadCountsOfTest, ReadsTheInfoLinesFigures) {
  EXPECT_EQ((LoadCounts{3, 1, 2, 40}),
            LoadCountsOf("Records: 3  Deleted: 1  Skipped: 2  Warnings: 40"));
  EXPECT_EQ((LoadCounts{18446744073709551615u, 0, 0, 0}),
            LoadCountsOf("Records: 18446744073709551615  Deleted: 0  Skipped: 0  Warnings: 0"));
  EXPECT_EQ((LoadCounts{3, 0, 0, 0}), LoadCountsOf("Records: 3  Deleted: x"));
  EXPECT_EQ(LoadCounts{}, LoadCountsOf(""));
  EXPECT_EQ(LoadCounts{}, LoadCountsOf("Rows matched: 1  Changed: 1  Warnings: 0x"));
}

TEST(RowNamedTest, FindsTheRowAWarningNames) {
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"Data truncated for column 'mls' at row 12", 12},
      {"Incorrect decimal value: 'a at row 1' for column `t`.`mls` at row 3", 3},
      {"Row 7 was truncated; it contained more data than there were input columns", 7},
      {"Row 8 doesn't contain data for all columns", 8},
      {"Rows matched: 1", std::nullopt},
      {"Data truncated for column 'mls' at row x", std::nullopt},
      {"Unknown table", std::nullopt},
  };
  for (const auto& [message, row] : cases) EXPECT_EQ(row, RowNamed(message)) << message;
}

TEST(WithRowNamedTest, RenumbersOnlyTheRowTheMessageNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"Data truncated for column 'mls' at row 12", "Data truncated for column 'mls' at row 512"},
      {"Incorrect decimal value: 'a at row 1' for column `t`.`mls` at row 3",
       "Incorrect decimal value: 'a at row 1' for column `t`.`mls` at row 512"},
      {"Row 7 was truncated; it contained more data than there were input columns",
       "Row 512 was truncated; it contained more data than there were input columns"},
      {"Data truncated for column 'mls' at row x", "Data truncated for column 'mls' at row x"},
      {"Unknown table", "Unknown table"},
  };
  for (const auto& [message, renumbered] : cases) {
    EXPECT_EQ(renumbered, WithRowNamed(message, 512)) << message;
    EXPECT_EQ(RowNamed(message) ? std::optional<uint64_t>(512) : std::nullopt,
              RowNamed(WithRowNamed(message, 512)));
  }
}

TEST(OsErrorNamedTest, ReadsTheSystemsNumberInEitherServersWording) {
  const std::pair<std::string, unsigned> cases[] = {
      {"Error writing file './tintas/x.frm' (Errcode: 28 \"No space left on device\")", 28},
      {"Error writing file './tintas/x.frm' (OS errno 28 - No space left on device)", 28},
      {"Got error 28 \"No space left on device\" from storage engine InnoDB", 28},
      {"Got error 28 - 'No space left on device' from storage engine", 28},
      {"Can't create table `t`.`x` (errno: 28 \"No space left on device\")", 28},
      {"File '/x' not found (Errcode: 2 \"No such file or directory\")", 2},
      {"Disk full (/tmp/#sql_1.MAI); waiting for someone to free some space... (No space left on "
       "device)",
       28},
      // A storage engine's own numbers are not the system's.
      {"Got error 168 \"Unknown (generic) error from engine\" from storage engine InnoDB", 0},
      {"Lock wait timeout exceeded; try restarting transaction", 0},
      {"Table 'tintas.x' doesn't exist", 0},
      {"(Errcode: x)", 0},
  };
  for (const auto& [message, number] : cases) EXPECT_EQ(number, OsErrorNamed(message)) << message;
}

}  // namespace
}  // namespace dosacor::db
