#include <algorithm>
#include <string_view>

#include "pkg/textscan/scan_parts.h"
#include "pkg/textscan/textscan.h"

// Judging records against the layouts: empty keys, amounts that are no number, field counts.
namespace dosacor::textscan {
namespace {

// A field's bytes as the file holds them, without the blanks around it and a CR the line end left.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

bool EmptyField(std::string_view text, bool enclosed) {
  return text.empty() || text == "\\N" || (enclosed && text == "NULL");
}

// Digits with at most one decimal comma or point, a sign before them.
bool IsNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  bool digit = false, separator = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if ((c == ',' || c == '.') && !separator) {
      separator = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

uint32_t Bit(uint64_t field) { return field < kMaskedFields ? uint32_t{1} << field : 0; }

Fault FaultOf(const Faulty& record, const Layout& layout, uint64_t header_fields) {
  const uint64_t fields = layout.fields != 0 ? layout.fields : header_fields;
  if (record.fields != fields) return Fault::kFields;
  if ((record.empty & layout.keys) != 0) return Fault::kEmptyKey;
  if ((record.not_number & layout.amounts) != 0 || (record.empty & layout.required) != 0) {
    return Fault::kAmount;
  }
  return Fault::kNone;
}

void Scanner::JudgeField() {
  // A field longer than what is kept is no empty field and no amount.
  const bool whole = field_size_ <= kFieldKept;
  const std::string_view text =
      Trimmed(std::string_view(field_, std::min(field_size_, kFieldKept)));
  const uint32_t bit = Bit(fields_ - 1);
  if (whole && EmptyField(text, options_.enclosed)) {
    empty_ |= bit;
  } else if ((amounts_ & bit) != 0 && (!whole || !IsNumber(text))) {
    not_number_ |= bit;
  }
  field_size_ = 0;
}

void Scanner::JudgeRecord(bool unended) {
  if (records_ended_ == 0) {
    scan_.header_fields = fields_;
    return;
  }
  if (options_.layouts.empty()) return;
  const Faulty record{records_ended_, fields_, empty_, not_number_, unended};
  for (const Layout& layout : options_.layouts) {
    if (FaultOf(record, layout, scan_.header_fields) == Fault::kNone) continue;
    if (scan_.faulty++ < kFaultsKept) scan_.faults.push_back(record);
    return;
  }
}

void Scanner::CountRecord() {
  if (records_ended_ >= 1 && records_ended_ <= options_.counted_records) {
    ++scan_.field_counts[fields_];
    ++scan_.records_counted;
  }
}

}  // namespace dosacor::textscan
