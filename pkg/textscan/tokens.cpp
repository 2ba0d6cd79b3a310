/*
 * Splits semicolon-separated text into fields and records with a state machine whose state lasts
 * from one buffer to the next. Tokenize jumps over uninteresting bytes with Skip and hands the
 * rest to Step, which counts line ends and calls EndField or EndRecord at a separator that is
 * neither escaped nor enclosed. Keep collects the bytes of watched fields until JudgeField is
 * called. FinishRecords comes after the last buffer, once scan_.bytes holds the full size, and
 * LinesOf turns a record's index into line numbers.
 */
#include <algorithm>
#include <cstring>
#include <iterator>

#include "pkg/textscan/scan_parts.h"
#include "pkg/textscan/textscan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Reading the input into fields and records, and counting its lines and line ends.
namespace dosacor::textscan {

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
    // Bit i of the mask stands for byte i, so the lowest set bit is the first hit: 0b101000 gives
    // p + 3. The zero test comes first because __builtin_ctz is undefined for 0.
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '\n' && *p != '\\' && *p != quote && *p != ';' && *p != '\0') ++p;
  return p;
}

// field_ stores at most kFieldKept bytes while field_size_ goes on counting the real length, so
// field_size_ can exceed what is stored.
void Scanner::Keep(const unsigned char* p, size_t n) {
  if (field_size_ < kFieldKept) {
    std::memcpy(field_ + field_size_, p, std::min(n, kFieldKept - field_size_));
  }
  field_size_ += n;
}

void Scanner::EndField() {
  if (watching_) JudgeField();
  ++fields_;
  // fields_ includes the field now starting, whose zero-based index is therefore fields_ - 1.
  watching_ = (watched_ & Bit(fields_ - 1)) != 0;
  state_ = State::kFieldStart;
}

void Scanner::EndRecord(uint64_t next_offset) {
  // No ';' follows the last field, so it is judged here, before the record is judged and its
  // tallies are cleared.
  if (watching_) JudgeField();
  JudgeRecord(/*unended=*/false);
  empty_ = not_number_ = 0;
  watching_ = (watched_ & 1) != 0;
  state_ = State::kFieldStart;
  const uint64_t lfs = scan_.crlf + scan_.bare_lf;
  // One LF ends the record; more mean it held some itself. extra_lines is a running total: if
  // record 0 takes one line and record 1 three, lfs is 4 and record_lfs_ is 1, so {1, 2} is
  // stored.
  if (lfs - record_lfs_ > 1) {
    const uint64_t before = scan_.spanning.empty() ? 0 : scan_.spanning.back().extra_lines;
    scan_.spanning.push_back(Spanning{records_ended_, before + lfs - record_lfs_ - 1});
  }
  record_lfs_ = lfs;
  CountRecord();
  fields_ = 1;
  ++records_ended_;
  record_begin_ = next_offset;
  Cut(next_offset);
}

void Scanner::Step(unsigned char c, uint64_t offset) {
  if (c == '\n') {
    ++(prev_ == '\r' ? scan_.crlf : scan_.bare_lf);
    if (offset - line_begin_ > kLongestLine && scan_.long_line == 0) {
      // This LF is already counted, so the sum is the line's number from 1; a NUL comes before its
      // line's LF, hence the + 1 there.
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
        // The byte after a backslash is data, so an escaped ';' or LF ends nothing, though that LF
        // still counts as a line end above.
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
      // No LF followed, so the CR held back after the quote was data: it is kept now, and the
      // current byte is handled as enclosed text.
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

void Scanner::Tokenize(const unsigned char* start, const unsigned char* end, uint64_t base) {
  for (const unsigned char* p = start; p < end; ++p) {
    // Only LF, backslash, '"', ';' and NUL can change a record's fields or where it ends; the
    // bytes between them are stepped over in bulk.
    if (state_ == State::kPlain || state_ == State::kFieldStart || state_ == State::kQuoted) {
      const unsigned char* stop = Skip(p, end);
      if (stop != p) {
        if (watching_) Keep(p, static_cast<size_t>(stop - p));
        // Step needs the byte before the stop to tell CR LF from a bare LF.
        prev_ = stop[-1];
        if (state_ != State::kQuoted) state_ = State::kPlain;
        p = stop;
        if (p == end) break;
      }
    }
    Step(*p, base + static_cast<uint64_t>(p - start));
  }
}

void Scanner::FinishRecords() {
  const uint64_t lfs = scan_.crlf + scan_.bare_lf;
  if (scan_.bytes - line_begin_ > kLongestLine && scan_.long_line == 0) scan_.long_line = lfs + 1;
  // An escaped LF as the last byte leaves no open line but does leave its record open, so the
  // record is tested separately below.
  const bool open_line = scan_.bytes > 0 && prev_ != '\n';
  scan_.lines = lfs + (open_line ? 1 : 0);
  if (lfs == 0) {
    scan_.line_ends = LineEnds::kNone;
  } else if (scan_.crlf == 0) {
    scan_.line_ends = LineEnds::kLf;
  } else {
    scan_.line_ends = scan_.bare_lf == 0 ? LineEnds::kCrLf : LineEnds::kMixed;
  }
  // The input may end inside a record, even one that holds LFs (escaped or enclosed).
  if (scan_.bytes > record_begin_) {
    if (watching_) JudgeField();
    JudgeRecord(/*unended=*/true);
    CountRecord();
  }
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

}  // namespace dosacor::textscan
