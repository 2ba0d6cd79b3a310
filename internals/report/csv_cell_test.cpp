/*
 * Checks whole cells, outer quotes included, so both the apostrophe and the doubling of inner
 * quotes are pinned.
 */
#include "internals/report/csv_cell.h"

#include <gtest/gtest.h>

namespace dosacor::report {
namespace {

TEST(CsvCellTest, ACellASpreadsheetWouldRunShowsAsText) {
  struct Case {
    std::string text, cell;
  };
  // "-1,5" is a number and stays bare, while "-", "-1," and "-,5" lack digits on some side. "AZUL
  // = CÉU" shows that only the first character counts.
  const Case cases[] = {
      {"=1+1", "\"'=1+1\""},
      {"=HYPERLINK(\"http://x/\"&A1,\"X\")", "\"'=HYPERLINK(\"\"http://x/\"\"&A1,\"\"X\"\")\""},
      {"+55 11", "\"'+55 11\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"-", "\"'-\""},
      {"-1,", "\"'-1,\""},
      {"-,5", "\"'-,5\""},
      {"-1,5", "\"-1,5\""},
      {"+2", "\"+2\""},
      {"-0.25", "\"-0.25\""},
      {"1,50 → 1,75", "\"1,50 → 1,75\""},
      {"AZUL = CÉU", "\"AZUL = CÉU\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cell, CsvCell(c.text)) << c.text;
}

}  // namespace
}  // namespace dosacor::report
