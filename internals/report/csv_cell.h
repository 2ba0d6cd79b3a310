#ifndef DOSACOR_INTERNALS_REPORT_CSV_CELL_H_
#define DOSACOR_INTERNALS_REPORT_CSV_CELL_H_

#include <string>
#include <string_view>

namespace dosacor::report {

// A text cell of the CSV files (`-mudancas`, `-rejeitadas`), between double quotes with quotes
// doubled. A spreadsheet runs a cell that begins with "=", "+", "-", "@", a tab or a carriage
// return as a formula (which may fetch a link or carry the row's data away), so such a cell gets a
// "'" first, inside the quotes, and shows as text; a plain number ("-1,5", "+2", "-0.25") is left
// as it is.
std::string CsvCell(std::string_view text);

}  // namespace dosacor::report

#endif  // DOSACOR_INTERNALS_REPORT_CSV_CELL_H_
