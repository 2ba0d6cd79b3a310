// The rows a delimited brand's lines are sent as, in their stored form: the result does not depend
// on how the input reaches the converter, what it took ends on a line start and holds no escape,
// and every row it sent has the stored form's fields, each a value the server stores as it is.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "internals/brands/delimited.h"
#include "internals/brands/stored_rows.h"

namespace {

using dosacor::loader::StoredRows;

const dosacor::loader::StoredForm& Form() {
  static const dosacor::loader::StoredForm form = [] {
    dosacor::loader::StoredForm f;
    for (int i = 0; i < 256; ++i) {
      const bool lower = (i >= 'a' && i <= 'z') || (i >= 0xe0 && i <= 0xfe && i != 0xf7);
      f.upper[static_cast<size_t>(i)] = static_cast<unsigned char>(lower ? i - 32 : i);
    }
    f.widths = {60, 40, 200, 200, 10, 40, 40};
    return f;
  }();
  return form;
}

struct Converted {
  std::string out;
  uint64_t taken = 0, lines = 0, rows = 0;
  bool stopped = false;
  bool operator==(const Converted&) const = default;
};

// The input fed in pieces of `piece` bytes, or whole for 0.
Converted Convert(std::string_view file, const StoredRows::Setup& setup, size_t piece) {
  StoredRows rows(setup);
  Converted c;
  if (piece == 0) piece = std::max<size_t>(file.size(), 1);
  bool more = true;
  for (size_t at = 0; at < file.size() && more; at += piece) {
    more = rows.Feed(file.substr(at, piece), &c.out);
  }
  if (more) rows.End(&c.out);
  c.taken = rows.taken();
  c.lines = rows.lines();
  c.rows = rows.rows();
  c.stopped = rows.stopped();
  return c;
}

bool AllOf(std::string_view text, bool (*wanted)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), wanted);
}
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool LowerHex(char c) { return Digit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const dosacor::loader::FieldTargets targets =
      *dosacor::loader::FieldTargetsOf(dosacor::loader::kIquineFields);
  const uint8_t flags = data[0];
  const std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  const StoredRows::Setup setup{&Form(),          &targets,         (flags & 1) != 0,
                                (flags & 2) != 0, (flags & 4) != 0, nullptr};
  const Converted whole = Convert(file, setup, 0);
  FUZZ_CHECK(whole == Convert(file, setup, 1 + flags % 7));
  FUZZ_CHECK(whole == Convert(file, setup, 4096));

  FUZZ_CHECK(whole.taken <= file.size());
  FUZZ_CHECK(whole.stopped == (whole.taken < file.size()));
  FUZZ_CHECK(whole.taken == 0 || whole.taken == file.size() || file[whole.taken - 1] == '\n');
  const std::string_view taken = file.substr(0, whole.taken);
  FUZZ_CHECK(taken.find('\\') == std::string_view::npos);
  FUZZ_CHECK(whole.lines == static_cast<uint64_t>(std::count(taken.begin(), taken.end(), '\n')));

  FUZZ_CHECK(whole.rows ==
             static_cast<uint64_t>(std::count(whole.out.begin(), whole.out.end(), '\n')));
  FUZZ_CHECK(whole.out.empty() || whole.out.back() == '\n');
  FUZZ_CHECK(whole.out.find_first_of("\r\\\"") == std::string::npos);
  std::string_view rest = whole.out;
  while (!rest.empty()) {
    const std::string_view row = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(row.size() + 1);
    std::vector<std::string_view> fields;
    for (size_t at = 0;;) {
      const size_t end = row.find(';', at);
      fields.push_back(row.substr(at, end == std::string_view::npos ? end : end - at));
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
    FUZZ_CHECK(fields.size() == 10);
    for (std::string_view field : fields) {
      std::string upper(field);
      for (char& c : upper) c = static_cast<char>(c & ~0x20);
      FUZZ_CHECK(upper != "NULL");
      FUZZ_CHECK(std::none_of(field.begin(), field.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      }));
    }
    FUZZ_CHECK(AllOf(fields[6], Digit) && (fields[6] == "0" || fields[6][0] != '0'));
    const size_t point = fields[8].find('.');
    FUZZ_CHECK(point != std::string_view::npos && point + 3 == fields[8].size());
    FUZZ_CHECK(AllOf(fields[8].substr(0, point), Digit) &&
               AllOf(fields[8].substr(point + 1), Digit));
    FUZZ_CHECK(fields[9].size() == 32 && AllOf(fields[9], LowerHex));
  }
  return 0;
}
