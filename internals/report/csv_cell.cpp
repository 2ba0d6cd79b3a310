/*
 * Quotes a text as one CSV cell, first deciding from its opening character, and from whether the
 * whole is a plain number, if it needs a leading apostrophe.
 */
#include "internals/report/csv_cell.h"

namespace dosacor::report {
namespace {

// A sign, digits, and at most one decimal comma or point followed by digits.
bool PlainNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  bool digits = false, separator = false, after = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits = true;
      // Stays false until a digit follows the separator, which is how "-1," fails at the end.
      after = separator;
    } else if ((c == ',' || c == '.') && digits && !separator) {
      separator = true;
    } else {
      return false;
    }
  }
  return digits && (!separator || after);
}

bool RunsAsFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
      return !PlainNumber(text);
    default:
      return false;
  }
}

}  // namespace

std::string CsvCell(std::string_view text) {
  std::string out = RunsAsFormula(text) ? "\"'" : "\"";
  for (char c : text) {
    // The extra quote goes in before the original, so a"b becomes a""b inside the cell.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace dosacor::report
