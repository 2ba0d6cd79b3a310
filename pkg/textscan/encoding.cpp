#include <algorithm>

#include "pkg/textscan/scan_parts.h"
#include "pkg/textscan/textscan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The input's encoding: strict UTF-8 or not, and a wide encoding's mark or NUL pattern.
namespace dosacor::textscan {
namespace {

// How much of the input's start is searched for the NUL pattern of a wide encoding.
constexpr size_t kHeadBytes = 1024;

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

}  // namespace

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

void Scanner::NoteEncoding(std::string_view piece) {
  const auto* start = reinterpret_cast<const unsigned char*>(piece.data());
  CheckUtf8(start, start + piece.size());
  if (head_.size() < kHeadBytes) head_ += piece.substr(0, kHeadBytes - head_.size());
}

void Scanner::FinishEncoding() {
  scan_.utf8_cut = utf8_due_ > 0;
  scan_.encoding = scan_.non_utf8_bytes == 0 && !scan_.utf8_cut && scan_.utf8_characters > 0
                       ? Encoding::kUtf8
                       : Encoding::kLatin1;
  scan_.wide = WideOf(head_);
}

}  // namespace dosacor::textscan
