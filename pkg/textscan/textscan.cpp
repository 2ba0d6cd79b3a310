#include "pkg/textscan/textscan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "pkg/status/os_error.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dosacor::textscan {
namespace {

// Big enough that a read costs little per byte, small enough to stay in the caches.
constexpr size_t kBufferSize = 128 * 1024;

// How much of the input's start is searched for the NUL pattern of a wide encoding.
constexpr size_t kHeadBytes = 1024;

// The wide encoding whose byte-order mark `head` starts with, or whose NUL pattern it has, NULs
// counted by place in each group of four bytes. UTF-32 needs a NUL in nine of ten of the places
// that latin letters leave NUL, UTF-16 in more than half of them, and either very few NULs in the
// other places: a few characters beyond latin1 do not hide the pattern, and a stray NUL in a
// one-byte file does not make one.
Wide WideOf(std::string_view head) {
  if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
      head.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return Wide::kUtf32;
  }
  if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) return Wide::kUtf16;
  const size_t quads = head.size() / 4;
  if (quads == 0) return Wide::kNone;
  uint64_t nul[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < quads * 4; ++i) nul[i % 4] += head[i] == '\0';
  auto most = [&](uint64_t n) { return 10 * n >= 9 * quads; };
  auto few = [&](uint64_t n) { return 2 * n < quads; };
  if ((most(nul[1]) && most(nul[2]) && most(nul[3]) && few(nul[0])) ||
      (most(nul[0]) && most(nul[1]) && most(nul[2]) && few(nul[3]))) {
    return Wide::kUtf32;
  }
  const uint64_t even = nul[0] + nul[2], odd = nul[1] + nul[3], pairs = 2 * quads;
  if ((2 * odd > pairs && 10 * even < pairs) || (2 * even > pairs && 10 * odd < pairs)) {
    return Wide::kUtf16;
  }
  return Wide::kNone;
}

// Where cut `i` of `n` aims in `size` bytes, without overflow for any size.
uint64_t CutTarget(uint64_t i, uint64_t n, uint64_t size) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(size) * i / n);
}

#if defined(__SSE2__)
int HighBits(const unsigned char* p) {
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif

// The first byte at or after `p` that is not ASCII, or `end`.
const unsigned char* SkipAscii(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    int mask = HighBits(p);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p < 0x80) ++p;
  return p;
}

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

uint32_t Bit(uint64_t field) { return field < kMaskedFields ? uint32_t{1} << field : 0; }

}  // namespace

Fault FaultOf(const Faulty& record, const Layout& layout, uint64_t header_fields) {
  const uint64_t fields = layout.fields != 0 ? layout.fields : header_fields;
  if (record.fields != fields) return Fault::kFields;
  if ((record.empty & layout.keys) != 0) return Fault::kEmptyKey;
  if ((record.not_number & layout.amounts) != 0 || (record.empty & layout.required) != 0) {
    return Fault::kAmount;
  }
  return Fault::kNone;
}

Scanner::Scanner(const Options& options) : options_(options) {
  if (options_.chunks == 0) options_.chunks = 1;
  scan_.chunks.push_back(Chunk{});
  cut_target_ = CutTarget(1, options_.chunks, options_.expected_size);
  for (const Layout& layout : options_.layouts) {
    watched_ |= layout.keys | layout.amounts | layout.required;
    amounts_ |= layout.amounts | layout.required;
  }
  watching_ = (watched_ & 1) != 0;
}

uint64_t Scanner::LineAt(const unsigned char* start, const unsigned char* p) const {
  return scan_.crlf + scan_.bare_lf + static_cast<uint64_t>(std::count(start, p, '\n')) + 1;
}

void Scanner::NotUtf8(uint64_t bytes, const unsigned char* start, const unsigned char* p) {
  if (scan_.non_utf8_bytes == 0) scan_.first_non_utf8_line = LineAt(start, p);
  scan_.non_utf8_bytes += bytes;
}

// Every byte is judged, so that a file can be weighed: its valid characters against the bytes
// that are no part of one. A broken sequence leaves its bytes before the break not UTF-8 and the
// byte that broke it to be judged afresh.
void Scanner::CheckUtf8(const unsigned char* start, const unsigned char* end) {
  const unsigned char* p = start;
  while (p < end) {
    if (utf8_due_ > 0) {
      const unsigned char c = *p;
      utf8_lo_ = utf8_taken_ == 1 ? utf8_lo_ : 0x80;
      utf8_hi_ = utf8_taken_ == 1 ? utf8_hi_ : 0xBF;
      if (c < utf8_lo_ || c > utf8_hi_) {
        NotUtf8(static_cast<uint64_t>(utf8_taken_), start, p);
        utf8_due_ = 0;
        continue;
      }
      ++p;
      ++utf8_taken_;
      if (--utf8_due_ == 0 && scan_.utf8_characters++ == 0) {
        scan_.first_utf8_line = LineAt(start, p - 1);
      }
      continue;
    }
    p = SkipAscii(p, end);
    if (p == end) break;
    const unsigned char c = *p;
    // Lead bytes C0, C1 and F5 on can only start overlongs or code points above U+10FFFF; the
    // second byte's range rules out the other overlongs and the surrogates.
    if (c < 0xC2 || c > 0xF4) {
      NotUtf8(1, start, p);
      ++p;
      continue;
    }
    utf8_taken_ = 1;
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xBF;
    if (c < 0xE0) {
      utf8_due_ = 1;
    } else if (c < 0xF0) {
      utf8_due_ = 2;
      utf8_lo_ = c == 0xE0 ? 0xA0 : 0x80;
      utf8_hi_ = c == 0xED ? 0x9F : 0xBF;
    } else {
      utf8_due_ = 3;
      utf8_lo_ = c == 0xF0 ? 0x90 : 0x80;
      utf8_hi_ = c == 0xF4 ? 0x8F : 0xBF;
    }
    ++p;
  }
}

const unsigned char* Scanner::Skip(const unsigned char* p, const unsigned char* end) const {
  // Without enclosure a '"' is ordinary; looking for LF twice keeps one loop.
  const unsigned char quote = options_.enclosed ? '"' : '\n';
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i dquote = _mm_set1_epi8(static_cast<char>(quote));
  const __m128i semicolon = _mm_set1_epi8(';');
  const __m128i nul = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, backslash)),
                                _mm_cmpeq_epi8(v, dquote));
    hits = _mm_or_si128(hits, _mm_or_si128(_mm_cmpeq_epi8(v, semicolon), _mm_cmpeq_epi8(v, nul)));
    int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '\n' && *p != '\\' && *p != quote && *p != ';' && *p != '\0') ++p;
  return p;
}

void Scanner::Keep(const unsigned char* p, size_t n) {
  if (field_size_ < kFieldKept) {
    std::memcpy(field_ + field_size_, p, std::min(n, kFieldKept - field_size_));
  }
  field_size_ += n;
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

void Scanner::EndField() {
  if (watching_) JudgeField();
  ++fields_;
  watching_ = (watched_ & Bit(fields_ - 1)) != 0;
  state_ = State::kFieldStart;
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

void Scanner::EndRecord(uint64_t next_offset) {
  if (watching_) JudgeField();
  JudgeRecord(/*unended=*/false);
  empty_ = not_number_ = 0;
  watching_ = (watched_ & 1) != 0;
  state_ = State::kFieldStart;
  const uint64_t lfs = scan_.crlf + scan_.bare_lf;
  if (lfs - record_lfs_ > 1) {
    const uint64_t before = scan_.spanning.empty() ? 0 : scan_.spanning.back().extra_lines;
    scan_.spanning.push_back(Spanning{records_ended_, before + lfs - record_lfs_ - 1});
  }
  record_lfs_ = lfs;
  if (records_ended_ >= 1 && records_ended_ <= options_.counted_records) {
    ++scan_.field_counts[fields_];
    ++scan_.records_counted;
  }
  fields_ = 1;
  ++records_ended_;
  record_begin_ = next_offset;
  if (records_ended_ < 2 || next_cut_ >= options_.chunks || next_offset < cut_target_) return;
  scan_.chunks.back().end = next_offset;
  scan_.chunks.push_back(Chunk{next_offset, 0, scan_.crlf + scan_.bare_lf + 1});
  while (next_cut_ < options_.chunks && cut_target_ <= next_offset) {
    ++next_cut_;
    cut_target_ = CutTarget(next_cut_, options_.chunks, options_.expected_size);
  }
}

void Scanner::Step(unsigned char c, uint64_t offset) {
  if (c == '\n') {
    ++(prev_ == '\r' ? scan_.crlf : scan_.bare_lf);
    if (offset - line_begin_ > kLongestLine && scan_.long_line == 0) {
      scan_.long_line = scan_.crlf + scan_.bare_lf;
    }
    line_begin_ = offset + 1;
  } else if (c == '\0' && scan_.nul_line == 0) {
    scan_.nul_line = scan_.crlf + scan_.bare_lf + 1;
  }
  const unsigned char seen = prev_;
  prev_ = c;
  switch (state_) {
    case State::kFieldStart:
      if (c == '"' && options_.enclosed) {
        state_ = State::kQuoted;
        return;
      }
      [[fallthrough]];
    case State::kPlain:
      if (c == ';') {
        EndField();
      } else if (c == '\n') {
        EndRecord(offset + 1);
      } else {
        if (watching_) Keep(&c, 1);
        state_ = c == '\\' ? State::kPlainEscape : State::kPlain;
      }
      return;
    case State::kPlainEscape:
      if (watching_) Keep(&c, 1);
      state_ = State::kPlain;
      return;
    case State::kQuoteCr:
      if (c == '\n') {
        EndRecord(offset + 1);
        return;
      }
      if (watching_) Keep(&seen, 1);
      state_ = State::kQuoted;
      [[fallthrough]];
    case State::kQuoted:
      if (c == '"') {
        state_ = State::kQuoteSeen;
        return;
      }
      if (c == '\\') state_ = State::kQuotedEscape;
      if (watching_) Keep(&c, 1);
      return;
    case State::kQuotedEscape:
      if (watching_) Keep(&c, 1);
      state_ = State::kQuoted;
      return;
    case State::kQuoteSeen:
      if (c == ';') {
        EndField();
      } else if (c == '\n') {
        EndRecord(offset + 1);
      } else {
        state_ = c == '\r' ? State::kQuoteCr : c == '\\' ? State::kQuotedEscape : State::kQuoted;
        if (watching_ && c != '\r') Keep(&c, 1);
      }
      return;
  }
}

void Scanner::Feed(std::string_view piece) {
  const auto* start = reinterpret_cast<const unsigned char*>(piece.data());
  const unsigned char* end = start + piece.size();
  CheckUtf8(start, end);
  if (head_.size() < kHeadBytes) head_ += piece.substr(0, kHeadBytes - head_.size());
  hasher_.Update(piece);
  const uint64_t base = scan_.bytes;
  for (const unsigned char* p = start; p < end; ++p) {
    // Only LF, backslash, '"', ';' and NUL can change a record's fields or where it ends; the
    // bytes between them are stepped over in bulk.
    if (state_ == State::kPlain || state_ == State::kFieldStart || state_ == State::kQuoted) {
      const unsigned char* stop = Skip(p, end);
      if (stop != p) {
        if (watching_) Keep(p, static_cast<size_t>(stop - p));
        prev_ = stop[-1];
        if (state_ != State::kQuoted) state_ = State::kPlain;
        p = stop;
        if (p == end) break;
      }
    }
    Step(*p, base + static_cast<uint64_t>(p - start));
  }
  // The cuts made in this piece end the digests of the chunks before them.
  uint64_t from = base;
  while (scan_.chunk_sha256.size() + 1 < scan_.chunks.size()) {
    const uint64_t cut = scan_.chunks[scan_.chunk_sha256.size() + 1].begin;
    chunk_hasher_.Update(piece.substr(from - base, cut - from));
    scan_.chunk_sha256.push_back(chunk_hasher_.FinishHex());
    from = cut;
  }
  chunk_hasher_.Update(piece.substr(from - base));
  scan_.bytes += piece.size();
}

Scan Scanner::Finish() {
  scan_.sha256 = hasher_.FinishHex();
  const uint64_t lfs = scan_.crlf + scan_.bare_lf;
  if (scan_.bytes - line_begin_ > kLongestLine && scan_.long_line == 0) scan_.long_line = lfs + 1;
  const bool open_line = scan_.bytes > 0 && prev_ != '\n';
  scan_.lines = lfs + (open_line ? 1 : 0);
  if (lfs == 0) {
    scan_.line_ends = LineEnds::kNone;
  } else if (scan_.crlf == 0) {
    scan_.line_ends = LineEnds::kLf;
  } else {
    scan_.line_ends = scan_.bare_lf == 0 ? LineEnds::kCrLf : LineEnds::kMixed;
  }
  scan_.utf8_cut = utf8_due_ > 0;
  scan_.encoding = scan_.non_utf8_bytes == 0 && !scan_.utf8_cut && scan_.utf8_characters > 0
                       ? Encoding::kUtf8
                       : Encoding::kLatin1;
  scan_.wide = WideOf(head_);
  // The input may end inside a record, even one that holds LFs (escaped or enclosed).
  const bool open_record = scan_.bytes > record_begin_;
  if (open_record) {
    if (watching_) JudgeField();
    JudgeRecord(/*unended=*/true);
  }
  if (open_record && records_ended_ >= 1 && records_ended_ <= options_.counted_records) {
    ++scan_.field_counts[fields_];
    ++scan_.records_counted;
  }
  scan_.chunk_sha256.push_back(chunk_hasher_.FinishHex());
  if (scan_.chunks.size() > 1 && scan_.chunks.back().begin == scan_.bytes) {
    scan_.chunks.pop_back();
    scan_.chunk_sha256.pop_back();
  }
  scan_.chunks.back().end = scan_.bytes;
  return std::move(scan_);
}

Lines LinesOf(const Scan& scan, uint64_t record) {
  auto at = std::lower_bound(
      scan.spanning.begin(), scan.spanning.end(), record,
      [](const Spanning& spanning, uint64_t wanted) { return spanning.record < wanted; });
  const uint64_t before = at == scan.spanning.begin() ? 0 : std::prev(at)->extra_lines;
  const uint64_t inside =
      at != scan.spanning.end() && at->record == record ? at->extra_lines - before : 0;
  return Lines{record + 1 + before, 1 + inside};
}

Result<Scan> ScanFile(const openfile::File& file, const Options& options) {
  if (!file.ok()) return file.error();
  Options sized = options;
  sized.expected_size = file.size();
  Scanner scanner(sized);
  std::unique_ptr<char[]> buffer(new char[kBufferSize]);
  for (uint64_t offset = 0;;) {
    ssize_t n = file.ReadAt(buffer.get(), kBufferSize, offset);
    if (n == 0) break;
    if (n < 0) return Status::Error(OsErrorText("read", file.path(), errno));
    scanner.Feed(std::string_view(buffer.get(), static_cast<size_t>(n)));
    offset += static_cast<uint64_t>(n);
  }
  return scanner.Finish();
}

Result<Scan> ScanFile(const std::string& path, const Options& options) {
  return ScanFile(openfile::File::Open(path), options);
}

}  // namespace dosacor::textscan
