#ifndef DOSACOR_PKG_UNICODE_UNICODE_H_
#define DOSACOR_PKG_UNICODE_UNICODE_H_

#include <string>
#include <string_view>

namespace dosacor::unicode {

// Writes `text` between double quotes with backslash escapes, so that every byte of it survives a
// reader that honours the escapes: `"` and `\` are escaped; letters, marks, numbers, punctuation,
// symbols and the ASCII space pass unchanged; \a \b \f \n \r \t \v for those controls; \xNN for
// other controls below U+0020, for U+007F and for every byte that is not valid UTF-8; \uNNNN or
// \UNNNNNNNN for any other character. Hex digits are lower-case.
std::string Quote(std::string_view text);

// `text` with what could steer a terminal written as Quote writes it: controls (C0, DEL and C1),
// format characters (direction overrides and the like), line and paragraph separators, characters
// Unicode leaves unassigned or private, and bytes that are not valid UTF-8. Everything else passes
// unchanged, `"` and `\` included, so that a text that holds Quote's output keeps it as it is.
std::string EscapeControls(std::string_view text);

// `text` itself when it is valid UTF-8; otherwise `text` read as latin1, every byte one character,
// and written in UTF-8.
std::string ToUtf8(std::string_view text);

// Maps every character to its Unicode simple lower-case form; bytes that are not valid UTF-8 are
// kept as they are. Nothing is trimmed.
std::string SimpleLower(std::string_view text);

// True for the characters Unicode gives the White_Space property (space, tab, line feed, vertical
// tab, form feed, carriage return, next line, no-break space and the other space separators).
bool IsSpace(char32_t c);

// `text` without the Unicode white space at both of its ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace dosacor::unicode

#endif  // DOSACOR_PKG_UNICODE_UNICODE_H_
