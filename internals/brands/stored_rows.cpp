/*
 * Turns delimited lines into rows that can be stored as they are, and stops at the first line
 * whose outcome is in doubt. ReadStoredForm and FieldTargetsOf gather what the conversion depends
 * on; ConversionOf binds both to one file and makes a StoredRows for a part. There Feed and End
 * cut the bytes into lines, TakeLine handles header, line end and counts, and ConvertLine builds
 * the row. Feed needs the part's bytes in order and End after the last of them, since an
 * unfinished line waits in partial_. A refused line leaves counts, hash and digests as the line
 * before left them.
 */
#include "internals/brands/stored_rows.h"

#include <algorithm>
#include <map>

#include "pkg/db/answer.h"
#include "pkg/sql/quote.h"
#include "pkg/textscan/textscan.h"

namespace dosacor::loader {
namespace {

// The stored row's columns, in the order they are sent.
constexpr std::array<std::string_view, 10> kColumns = {
    "colecao",   "cor_codigo", "cor_nome", "produto", "base",
    "embalagem", "capacidade", "corante",  "mls",     "id"};
// Indexes into kColumns, to be changed together with it. The id has to stay last: FieldTargetsOf
// tracks only the nine columns before it.
constexpr int kCorNome = 2, kCapacidade = 6, kMls = 8, kId = 9;

// The place of a text column in StoredForm::widths; -1 for the others.
int WidthOf(int column) {
  // capacidade has no width, so corante, column 7, takes place 6.
  static constexpr std::array<int, 10> kWidth = {0, 1, 2, 3, 4, 5, -1, 6, -1, -1};
  return kWidth[static_cast<size_t>(column)];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `digits` without its leading zeros, "0" for zeros only.
std::string_view WithoutLeadingZeros(std::string_view digits) {
  // `digits` must not be empty, or size() - 1 would wrap; both callers check that first. "007"
  // gives "7" and "000" gives "0".
  const size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

// A whole number INT holds with no warning, as the server writes it back.
bool WholeNumber(std::string_view field, std::string* value) {
  // Nine digits reach 999999999, below INT's limit of 2147483647. Ten could pass it, so they are
  // refused even where the number would fit.
  if (field.empty() || field.size() > 9 || !std::all_of(field.begin(), field.end(), IsDigit)) {
    return false;
  }
  value->assign(WithoutLeadingZeros(field));
  return true;
}

// An amount DECIMAL(10,2) holds exactly once its comma is a point, as the server writes it back.
bool Amount(std::string_view field, std::string* value) {
  // The first comma or point splits the amount. A second one falls into `part` and fails the digit
  // check there, so "1.234,5" is refused.
  const size_t point = field.find_first_of(",.");
  const std::string_view whole = field.substr(0, point);
  const std::string_view part =
      point == std::string_view::npos ? std::string_view() : field.substr(point + 1);
  // DECIMAL(10,2) leaves eight digits before the point.
  if (whole.empty() || whole.size() > 8 || !std::all_of(whole.begin(), whole.end(), IsDigit)) {
    return false;
  }
  if (point != std::string_view::npos &&
      (part.empty() || part.size() > 2 || !std::all_of(part.begin(), part.end(), IsDigit))) {
    return false;
  }
  value->assign(WithoutLeadingZeros(whole));
  *value += '.';
  value->append(part);
  // `part` has at most two digits here, so the subtraction cannot wrap. "007,5" becomes "7.50" and
  // "12" becomes "12.00".
  value->append(2 - part.size(), '0');
  return true;
}

bool NullWord(std::string_view value) {
  if (value.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    // Clearing bit 0x20 folds ASCII lower case to upper, so "null" and "Null" match too.
    if ((value[i] & ~0x20) != "NULL"[i]) return false;
  }
  return true;
}

// The digits are lower case because the server's MD5() writes them so, and the id must equal its
// result.
std::string Hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * size, '0');
  for (size_t i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return hex;
}

}  // namespace

// A failed query returns its status, while a table of another shape is an ordinary nullopt. The
// first query checks the columns and takes their widths; the second asks the server for its
// upper-casing.
Result<std::optional<StoredForm>> ReadStoredForm(const Deadline& ctx, db::Handle& db,
                                                 const std::string& table) {
  Result<std::vector<db::Row>> columns =
      db.QueryRows(ctx,
                   "SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, CHARACTER_SET_NAME, "
                   "COLLATION_NAME, NUMERIC_PRECISION, NUMERIC_SCALE, COLUMN_TYPE FROM "
                   "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
                       sql::Literal(table));
  if (!columns.ok()) return columns.status();
  std::map<std::string, db::Row> by_name;
  for (db::Row& row : columns.value()) {
    // Keyed by name, as the query sets no order. A row left out here makes its column count as
    // absent below.
    if (row.size() == 8 && row[0]) by_name[*row[0]] = std::move(row);
  }
  auto text = [](const db::Row& row, size_t i) { return row[i].value_or(""); };
  StoredForm form;
  std::string collation;
  for (size_t i = 0; i < kColumns.size(); ++i) {
    auto found = by_name.find(std::string(kColumns[i]));
    if (found == by_name.end()) return std::optional<StoredForm>();
    const db::Row& row = found->second;
    const std::string type = text(row, 1);
    if (static_cast<int>(i) == kCapacidade) {
      if (type != "int" || text(row, 7).find("unsigned") != std::string::npos) {
        return std::optional<StoredForm>();
      }
    } else if (static_cast<int>(i) == kMls) {
      if (type != "decimal" || text(row, 5) != "10" || text(row, 6) != "2" ||
          text(row, 7).find("unsigned") != std::string::npos) {
        return std::optional<StoredForm>();
      }
    } else {
      Result<uint64_t> width = db::WholeNumber(row[2], "a largura de " + std::string(kColumns[i]));
      const bool id = static_cast<int>(i) == kId;
      // The id needs room for the 32 hex digits of an MD5. The first text column sets the
      // collation and the later ones must share it, because one upper-case table serves them all.
      if (!width.ok() || text(row, 3) != "latin1" || type != (id ? "char" : "varchar") ||
          (id && width.value() < 32) || (!collation.empty() && text(row, 4) != collation)) {
        return std::optional<StoredForm>();
      }
      collation = text(row, 4);
      if (!id) form.widths[static_cast<size_t>(WidthOf(static_cast<int>(i)))] = width.value();
    }
  }
  // The name goes into the next query as a bare word, so only lower-case letters, digits and
  // underscores pass.
  if (collation.empty() ||
      collation.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) {
    return std::optional<StoredForm>();
  }
  // Every byte a certain text may hold, upper-cased by the columns' own collation.
  unsigned char bytes[224];
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(0x20 + i);
  // Sent and returned as hex, the bytes don't depend on the connection's character set.
  Result<std::optional<std::string>> upper =
      db.QueryValue(ctx, "SELECT HEX(UPPER(CONVERT(UNHEX('" + Hex(bytes, sizeof bytes) +
                             "') USING latin1) COLLATE " + collation + "))");
  if (!upper.ok()) return upper.status();
  // 224 bytes make 448 hex digits; another length would break the match of place to byte.
  if (!upper.value() || upper.value()->size() != 2 * sizeof bytes)
    return std::optional<StoredForm>();
  // Bytes below 0x20 keep themselves; Text refuses them anyway.
  for (size_t i = 0; i < 256; ++i) form.upper[i] = static_cast<unsigned char>(i);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // For i = 65 the byte is 0x61, "a", and its upper case stands at digits 130 and 131.
    form.upper[0x20 + i] =
        static_cast<unsigned char>(std::stoi(upper.value()->substr(2 * i, 2), nullptr, 16));
  }
  return std::optional<StoredForm>(form);
}

// With no enclosing or escaping, a semicolon or line feed inside a value would split the row.
// ConvertLine and Text keep both out of the values.
std::string StoredLoadStatement(const std::string& path, std::string_view table) {
  std::string columns;
  for (std::string_view column : kColumns) {
    columns += (columns.empty() ? "" : ", ") + std::string(column);
  }
  return "LOAD DATA LOCAL INFILE " + sql::Literal(path) + "\nINTO TABLE " + std::string(table) +
         "\nCHARACTER SET latin1\nFIELDS TERMINATED BY ';' ENCLOSED BY '' ESCAPED BY ''\n"
         "LINES TERMINATED BY '\\n'\n(" +
         columns + ")";
}

std::optional<FieldTargets> FieldTargetsOf(std::string_view fields) {
  FieldTargets targets;
  std::array<bool, 9> seen{};
  std::string name;
  auto take = [&]() -> bool {
    // Parentheses are trimmed with the blanks, so the list may come with its own around it.
    const size_t first = name.find_first_not_of(" \n()");
    const size_t last = name.find_last_not_of(" \n()");
    const std::string field =
        first == std::string::npos ? "" : name.substr(first, last - first + 1);
    name.clear();
    int column = -1;
    // mls is reached only through @vmls; other @ names stay at -1, set aside. An empty or unknown
    // name, or mls or id by its own name, rejects the whole list.
    if (field == "@vmls") {
      column = kMls;
    } else if (field.empty() || field[0] != '@') {
      auto at = std::find(kColumns.begin(), kColumns.end(), field);
      column = static_cast<int>(at - kColumns.begin());
      if (at == kColumns.end() || column == kMls || column == kId) return false;
    }
    if (column >= 0) {
      // A second field for one column would overwrite the first. Fields set aside may repeat.
      if (seen[static_cast<size_t>(column)]) return false;
      seen[static_cast<size_t>(column)] = true;
    }
    targets.columns.push_back(column);
    return true;
  };
  for (char c : fields) {
    if (c == ',') {
      if (!take()) return std::nullopt;
    } else {
      name += c;
    }
  }
  // The last name has no comma after it, so it is taken here.
  if (!take()) return std::nullopt;
  // A column without a field would keep the value of an earlier line, as values_ is not cleared
  // between lines.
  if (!std::all_of(seen.begin(), seen.end(), [](bool s) { return s; })) return std::nullopt;
  return targets;
}

std::unique_ptr<load::Conversion> ConversionOf(const StoredForm& form, const FieldTargets& targets,
                                               const load::FileLook& look, const std::string& path,
                                               const std::string& table,
                                               load::StoredDigests* digests) {
  if (!look.scanned) return nullptr;
  // Shared by the parts' converters, which the load outlives.
  auto shared = std::make_shared<std::pair<StoredForm, FieldTargets>>(form, targets);
  const bool utf8 = look.charset() == "utf8mb4";
  // Compared with the escaped spelling, four characters, not with the two bytes themselves.
  const bool crlf = look.line_end_literal() == "\\r\\n";
  auto conversion = std::make_unique<load::Conversion>();
  conversion->statement = [path, table] { return StoredLoadStatement(path, table); };
  conversion->converter = [shared, utf8, crlf, digests](bool header) {
    // The converter gets plain pointers into `shared`, which the closure keeps alive, so the
    // closure must outlive it. `digests` isn't owned here and must last as long.
    return std::unique_ptr<load::PartConverter>(
        new StoredRows({&shared->first, &shared->second, utf8, crlf, header, digests}));
  };
  return conversion;
}

StoredRows::StoredRows(const Setup& setup)
    : setup_(setup),
      header_left_(setup.header),
      md5_(EVP_MD_CTX_new()),
      // Fetched once: the implicit fetch of every digest's start takes the library's locks.
      md5_kind_(EVP_MD_fetch(nullptr, "MD5", nullptr)) {}

StoredRows::~StoredRows() {
  EVP_MD_free(md5_kind_);
  EVP_MD_CTX_free(md5_);
}

// False means that the server must read on from taken_, and every later call repeats it. A line
// split over two reads, "a;" and "b\n", is joined in partial_ before it is taken.
bool StoredRows::Feed(std::string_view read, std::string* out) {
  if (stopped_) return false;
  size_t at = 0;
  while (at < read.size()) {
    const size_t end = read.find('\n', at);
    if (end == std::string_view::npos) {
      partial_.append(read.substr(at));
      // A line this long is one the server may refuse: the server reads it, and what follows.
      if (partial_.size() > textscan::kLongestLine) {
        stopped_ = true;
        return false;
      }
      return true;
    }
    std::string_view raw = read.substr(at, end + 1 - at);
    if (!partial_.empty()) {
      partial_.append(raw);
      // `raw` now points into partial_, which may therefore be cleared only after TakeLine.
      raw = partial_;
    }
    if (!TakeLine(raw, raw.substr(0, raw.size() - 1), out)) {
      stopped_ = true;
      return false;
    }
    partial_.clear();
    at = end + 1;
  }
  return true;
}

void StoredRows::End(std::string* out) {
  // Empty when the part ended in a line feed, so no extra row arises.
  if (stopped_ || partial_.empty()) return;
  // The last line, without a line end: the server reads it to the end of the part.
  if (!TakeLine(partial_, partial_, out)) stopped_ = true;
  partial_.clear();
}

bool StoredRows::TakeLine(std::string_view raw, std::string_view line, std::string* out) {
  if (header_left_) {
    // The server skips the header by its line end alone, which a quote or an escape in it might
    // move.
    if (line.find_first_of("\"\\") != std::string_view::npos) return false;
    header_left_ = false;
  } else {
    // `raw` is longer only when a line feed was there. In a CR LF file a bare line feed does not
    // end the server's line, so such a line is refused.
    if (setup_.crlf && raw.size() > line.size()) {
      if (line.empty() || line.back() != '\r') return false;
      line.remove_suffix(1);
    }
    if (!ConvertLine(line)) return false;
    out->append(row_);
    *out += '\n';
    ++rows_;
  }
  // Reached only by accepted lines, and with their line ends. A header of 20 bytes and a row of 30
  // leave taken_ at 50, lines_ at 2 and rows_ at 1.
  hasher_.Update(raw);
  taken_ += raw.size();
  if (!raw.empty() && raw.back() == '\n') ++lines_;
  return true;
}

// Leaves the counts and the hash alone, but still adds to the digests when the setup has them.
std::optional<std::string> StoredRows::Convert(std::string_view line) {
  if (!ConvertLine(line)) return std::nullopt;
  return row_;
}

// Splits the line into views, converts each into values_, then derives the id and joins the row.
// The views in fields_ hold only as long as the line's bytes.
bool StoredRows::ConvertLine(std::string_view line) {
  if (line.empty()) return false;
  fields_.clear();
  for (size_t at = 0;;) {
    // After a trailing semicolon `at` equals the line's size, and the other branch adds one empty
    // last field: "a;" has two fields.
    if (at < line.size() && line[at] == '"') {
      const size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view content = line.substr(at + 1, close - at - 1);
      // A field set aside may hold anything but an escape; a column's value is sent between
      // semicolons.
      const bool set_aside = fields_.size() < setup_.targets->columns.size() &&
                             setup_.targets->columns[fields_.size()] < 0;
      if (content.find_first_of(set_aside ? "\\" : ";\\") != std::string_view::npos) {
        return false;
      }
      fields_.push_back(content);
      if (close + 1 == line.size()) break;
      // A doubled quote, as in "a""b", ends here too: the character after the first closing quote
      // is not a semicolon.
      if (line[close + 1] != ';') return false;
      at = close + 2;
    } else {
      const size_t end = line.find(';', at);
      const std::string_view field =
          line.substr(at, end == std::string_view::npos ? end : end - at);
      if (field.find_first_of("\"\\") != std::string_view::npos) return false;
      fields_.push_back(field);
      if (end == std::string_view::npos) break;
      at = end + 1;
    }
  }
  const std::vector<int>& columns = setup_.targets->columns;
  if (fields_.size() != columns.size()) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const int column = columns[i];
    if (column < 0) continue;
    std::string& value = values_[static_cast<size_t>(column)];
    const bool fits = column == kCapacidade ? WholeNumber(fields_[i], &value)
                      : column == kMls      ? Amount(fields_[i], &value)
                                            : Text(fields_[i], static_cast<size_t>(column), &value);
    if (!fits) return false;
  }
  // The id's MD5 covers values already trimmed and upper-cased, so " a1 " and "A1" give the same
  // id. A capacidade of "0900" enters as 900.
  key_.clear();
  for (size_t column : {1, 3, 4}) {
    key_ += values_[column];
    key_ += '|';
  }
  key_ += values_[kCapacidade];
  // Must come before the row and the sums, which both read the id.
  values_[kId] = Md5Hex(key_);
  row_.clear();
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) row_ += ';';
    row_ += values_[i];
  }
  if (setup_.digests != nullptr) {
    // The order of the server's summing of a stored row.
    static constexpr std::array<size_t, 10> kSummed = {9, 1, 3, 4, 6, 7, 8, 0, 2, 5};
    summed_.clear();
    for (size_t i : kSummed) {
      if (i != kSummed[0]) summed_ += '|';
      summed_ += values_[i];
    }
    setup_.digests->Add(values_[kId], summed_);
  }
  return true;
}

bool StoredRows::Text(std::string_view field, size_t column, std::string* value) const {
  const int width = WidthOf(static_cast<int>(column));
  if (width < 0) return false;
  value->clear();
  // Latin1 bytes pass unchanged except for control characters, which are refused.
  if (!setup_.utf8) {
    for (char c : field) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) return false;
    }
    value->assign(field);
  } else {
    for (size_t i = 0; i < field.size(); ++i) {
      const auto byte = static_cast<unsigned char>(field[i]);
      if (byte < 0x20 || byte == 0x7f) return false;
      if (byte < 0x80) {
        *value += static_cast<char>(byte);
        continue;
      }
      // Only the characters latin1 holds as the same code point, in two bytes of UTF-8.
      if ((byte & 0xe0) != 0xc0 || i + 1 >= field.size()) return false;
      const auto next = static_cast<unsigned char>(field[i + 1]);
      if ((next & 0xc0) != 0x80) return false;
      // "é" is C3 A9: 3 shifted by six gives 0xC0, and with 0x29 that makes 0xE9.
      const unsigned code = ((byte & 0x1fu) << 6) | (next & 0x3fu);
      // 0x80 to 0x9f are refused because MySQL's latin1 is cp1252, where these bytes mean other
      // characters.
      if (code < 0xa0 || code > 0xff) return false;
      *value += static_cast<char>(code);
      ++i;
    }
  }
  // The field goes into its column before the trimming: longer, the server would cut it.
  if (value->size() > setup_.form->widths[static_cast<size_t>(width)] || NullWord(*value)) {
    return false;
  }
  // Only spaces are cut, as TRIM does. The end goes first, so that `first` still counts from the
  // start.
  const size_t first = value->find_first_not_of(' ');
  if (first == std::string::npos) {
    value->clear();
  } else {
    value->erase(value->find_last_not_of(' ') + 1);
    value->erase(0, first);
  }
  // cor_nome keeps its case, since the SET clause only trims it. The table maps byte to byte, so
  // the length stays.
  if (static_cast<int>(column) != kCorNome) {
    for (char& c : *value) c = static_cast<char>(setup_.form->upper[static_cast<unsigned char>(c)]);
  }
  // Sent as it is, the word NULL would no longer be a text.
  return !NullWord(*value);
}

std::string StoredRows::Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Starting again resets the context, so one serves every row.
  EVP_DigestInit_ex2(md5_, md5_kind_, nullptr);
  EVP_DigestUpdate(md5_, bytes.data(), bytes.size());
  EVP_DigestFinal_ex(md5_, digest, &size);
  return Hex(digest, size);
}

}  // namespace dosacor::loader
