/*
 * Escapes, converts, lower-cases and trims text that may hold bytes that are not valid UTF-8. Each
 * function walks its input through Decode, which yields one character and its width, or a marker
 * and a width of 1 for a stray byte, so the walk moves on whatever the input. Quote and
 * EscapeControls share the escape writer and differ in what they let through unchanged. The
 * functions keep no state between calls.
 */
#include "pkg/unicode/unicode.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdio>

namespace dosacor::unicode {
namespace {

// Lies above U+10FFFF, the last code point, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
  char32_t rune;  // kInvalid when the byte at the start begins no valid sequence
  size_t width;   // bytes taken; 1 for an invalid byte, so that the next one is tried on its own
};

// utf8proc refuses overlong forms, encoded surrogates, values above U+10FFFF and cut-short
// sequences; each such byte stands alone.
Decoded Decode(std::string_view text) {
  utf8proc_int32_t rune = 0;
  utf8proc_ssize_t width = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                            static_cast<utf8proc_ssize_t>(text.size()), &rune);
  // Empty text would also come back as one invalid byte, so callers decode only while bytes
  // remain.
  if (width <= 0) return {kInvalid, 1};
  return {static_cast<char32_t>(rune), static_cast<size_t>(width)};
}

void AppendUtf8(std::string& out, char32_t rune) {
  // Four bytes hold the longest UTF-8 sequence; the encoder writes no terminator, hence the
  // explicit length.
  utf8proc_uint8_t buffer[4];
  utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(rune), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  // The longest use, \U with eight digits and the terminator, takes 11 bytes.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
  out += buffer;
}

// Letters, marks, numbers, punctuation and symbols: what a reader shows as it is.
bool IsGraphic(char32_t rune) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    // Controls, format characters, separators, surrogates, private and unassigned code points end
    // here, so even the plain space is not graphic and callers treat it apart.
    default:
      return false;
  }
}

// Writes one valid character as it stands between quotes. Named escapes are tried first, then
// characters that pass unchanged, then the shortest numeric form that fits.
void AppendQuotedRune(std::string& out, char32_t rune) {
  switch (rune) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune == ' ' || (rune > 0x7F && IsGraphic(rune)) || (rune > ' ' && rune < 0x7F)) {
    AppendUtf8(out, rune);
  } else if (rune < ' ' || rune == 0x7F) {
    AppendHex(out, "\\x", rune, 2);
  } else if (rune <= 0xFFFF) {
    AppendHex(out, "\\u", rune, 4);
  } else {
    AppendHex(out, "\\U", rune, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    Decoded d = Decode(text);
    if (d.rune == kInvalid) {
      // Without the cast a byte such as 0xFF could be a negative char and print as ffffffff.
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    } else {
      AppendQuotedRune(out, d.rune);
    }
    text.remove_prefix(d.width);
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    Decoded d = Decode(text);
    if (d.rune == kInvalid) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    } else if (d.rune == '"' || d.rune == '\\' || IsGraphic(d.rune) ||
               utf8proc_category(static_cast<utf8proc_int32_t>(d.rune)) ==
                   UTF8PROC_CATEGORY_ZS) {
      // The original bytes are copied, so nothing is encoded again. All space separators pass
      // here, the no-break space included, unlike in Quote.
      out.append(text.data(), d.width);
    } else {
      // Quotes, backslashes and spaces were taken by the branch above, so this writes just control
      // escapes and the numeric forms.
      AppendQuotedRune(out, d.rune);
    }
    text.remove_prefix(d.width);
  }
  return out;
}

// Decides for the text as a whole: the first invalid byte sends all of it through the latin1
// reading, valid sequences before it included. The pair C3 83 then becomes C3 83 C2 83.
std::string ToUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    Decoded decoded = Decode(text.substr(at));
    if (decoded.rune == kInvalid) {
      std::string converted;
      // A latin1 character takes at most two bytes in UTF-8.
      converted.reserve(text.size() * 2);
      for (char c : text) AppendUtf8(converted, static_cast<unsigned char>(c));
      return converted;
    }
    at += decoded.width;
  }
  return std::string(text);
}

std::string SimpleLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    Decoded d = Decode(text);
    if (d.rune == kInvalid) {
      out += text[0];
    } else {
      // The mapping gives one character for one, but the byte length may change: U+0130 takes two
      // bytes and its lower-case i takes one.
      AppendUtf8(out,
                 static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A are spaces of various widths; U+200B, just past them, is not white space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The result is a view into the caller's bytes and is valid no longer than they are.
std::string_view TrimSpace(std::string_view text) {
  // Walked forwards only: the kept part runs from the first character that is not white space to
  // the end of the last one, so a stray byte is never split from its neighbours.
  size_t begin = text.size(), end = 0;
  for (size_t pos = 0; pos < text.size();) {
    Decoded d = Decode(text.substr(pos));
    if (d.rune == kInvalid || !IsSpace(d.rune)) {
      // `begin` at text.size() means that nothing to keep has been found yet.
      if (begin == text.size()) begin = pos;
      end = pos + d.width;
    }
    pos += d.width;
  }
  // Empty or all-blank text leaves `end` at 0, and the subtraction below would wrap around.
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

}  // namespace dosacor::unicode
