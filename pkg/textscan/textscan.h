#ifndef DOSACOR_PKG_TEXTSCAN_TEXTSCAN_H_
#define DOSACOR_PKG_TEXTSCAN_TEXTSCAN_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/openfile/openfile.h"
#include "pkg/sha256/sha256.h"
#include "pkg/status/status.h"

// What the tool learns of a delimited input file in one streaming pass, before the server loads
// it. The syntax is the one LOAD DATA reads with FIELDS TERMINATED BY ';' ESCAPED BY '\\' and,
// optionally, ENCLOSED BY '"':
//  - a backslash makes the next byte literal, wherever it stands (an escaped LF, ';' or '"' is
//    content);
//  - with enclosure, a field whose first byte is '"' is enclosed: it runs to the next '"' that is
//    followed by ';', by LF, by CR LF or by the end of the input; inside it '""' is a quote and
//    ';' and LF are content. A '"' that does not start a field is an ordinary byte;
//  - a record ends at an LF that is neither escaped nor enclosed; a CR before it is only the last
//    byte of the record. The first record is the header.
namespace dosacor::textscan {

// What a data record of a layout must hold. Fields are numbered from 0 and named in the masks by
// bit; only the first kMaskedFields fields can be named.
inline constexpr uint64_t kMaskedFields = 32;
struct Layout {
  // The fields a record has; 0 for as many as the header has.
  uint64_t fields = 0;
  // Fields that must not be empty: empty after trimming blanks, a bare \N, or (with enclosure) the
  // bare word NULL, all of which the server stores as empty or NULL.
  uint32_t keys = 0;
  // Fields that hold an amount: when not empty, a number with a decimal comma or point (blanks
  // around it, a sign before it, no exponent and no thousands separator).
  uint32_t amounts = 0;
  // Amounts that must not be empty either.
  uint32_t required = 0;
  bool operator==(const Layout&) const = default;
};

// The longest line the scan accepts, without its line end: well above any real formula line, so
// that one line never makes the server, or the rejects list, hold a whole file.
inline constexpr uint64_t kLongestLine = 64 * 1024;

// How many faulty records a scan keeps; it counts the others.
inline constexpr uint64_t kFaultsKept = 100000;

struct Options {
  // Whether fields may be enclosed in double quotes (the delimited brands; not Coral).
  bool enclosed = false;
  // The layouts every data record is judged against (a brand may have more than one); none for no
  // judging.
  std::vector<Layout> layouts;
  // How many data records (records after the header) have their fields counted.
  uint64_t counted_records = 1000;
  // How many chunks a parallel load wants; at least 1.
  uint64_t chunks = 1;
  // The number of bytes that will be scanned: the cuts aim at i * expected_size / chunks.
  // ScanFile fills it from the file's size; with 0 the input stays one chunk.
  uint64_t expected_size = 0;
};

enum class Encoding {
  kLatin1,  // anything that is not kUtf8
  kUtf8,    // strictly valid UTF-8 holding at least one multi-byte sequence
};

// A wide Unicode encoding, which LOAD DATA cannot read: told by its byte-order mark, or without
// one by its NUL bytes, which latin letters in it have in fixed places (in UTF-16 every other byte,
// in UTF-32 three of every four) and a file in a one-byte encoding has nowhere.
enum class Wide {
  kNone,
  kUtf16,  // the mark FF FE or FE FF, or that NUL pattern in the first KiB
  kUtf32,  // the mark FF FE 00 00 or 00 00 FE FF, or that NUL pattern in the first KiB
};

enum class LineEnds {
  kNone,   // no LF at all
  kLf,     // LFs, none preceded by CR
  kCrLf,   // LFs, every one preceded by CR
  kMixed,  // both kinds
};

// A byte range [begin, end) of the input to load on its own. `first_line` is the 1-based line
// number (raw LF count before `begin`, plus one) of its first byte, which turns the server's
// "row N" of the chunk's load back into a line of the file.
struct Chunk {
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t first_line = 1;
  bool operator==(const Chunk&) const = default;
};

// A record that spans more than one line, because a field holds an escaped or enclosed LF.
struct Spanning {
  uint64_t record = 0;  // 0 for the header, 1 for the first data record, and so on
  // The LFs inside the records up to this one and this one included, not counting the LFs that
  // end them.
  uint64_t extra_lines = 0;
  bool operator==(const Spanning&) const = default;
};

// A data record that fails at least one of the layouts: its fields, and which of the named fields
// are empty and which hold something that is not a number.
struct Faulty {
  uint64_t record = 0;  // 1 for the first data record
  uint64_t fields = 0;
  uint32_t empty = 0;
  uint32_t not_number = 0;
  bool unended = false;  // the input ends in it, without an LF
  bool operator==(const Faulty&) const = default;
};

// How a record fails a layout, the first that applies.
enum class Fault {
  kNone,
  kFields,  // more or fewer fields than the layout
  kEmptyKey,
  kAmount,  // an amount that is not a number, or a required one that is empty
};

// How `record` fails `layout`, a layout of a file whose header has `header_fields` fields.
Fault FaultOf(const Faulty& record, const Layout& layout, uint64_t header_fields);

struct Scan {
  uint64_t bytes = 0;
  Encoding encoding = Encoding::kLatin1;
  Wide wide = Wide::kNone;
  // The UTF-8 evidence: valid multi-byte characters, bytes that are no part of one, the lines
  // where each kind first occurs (0 for none), and whether the input ends inside a character that
  // would otherwise be valid.
  uint64_t utf8_characters = 0;
  uint64_t non_utf8_bytes = 0;
  uint64_t first_utf8_line = 0;
  uint64_t first_non_utf8_line = 0;
  bool utf8_cut = false;
  // The first line holding a NUL byte, and the first longer than kLongestLine; 0 for none.
  uint64_t nul_line = 0;
  uint64_t long_line = 0;

  // The header's fields, and the data records that fail a layout of Options::layouts, in order:
  // the first kFaultsKept of them, `faulty` counting them all.
  uint64_t header_fields = 0;
  std::vector<Faulty> faults;
  uint64_t faulty = 0;

  // Every raw LF byte of the input, wherever it stands, split by whether a CR precedes it.
  uint64_t crlf = 0;
  uint64_t bare_lf = 0;
  LineEnds line_ends = LineEnds::kNone;
  // LFs, plus one when the input ends in a non-empty line without LF.
  uint64_t lines = 0;

  // Fields per record → how many of the first `counted_records` data records have that many.
  // An empty record has 1 field, as the server sees it. `records_counted` is their sum: fewer
  // than asked when the input has fewer data records.
  std::map<uint64_t, uint64_t> field_counts;
  uint64_t records_counted = 0;

  // At least one chunk; they follow each other from 0 to `bytes` without gap, at most `chunks`
  // of them, every inner boundary just after a record-ending LF and after the end of the first
  // data record, so that the header and one data record at least are in the first chunk. An
  // empty input is one empty chunk.
  std::vector<Chunk> chunks;
  // The SHA-256 of each chunk's bytes, as `sha256`, one per chunk: what a load of that chunk must
  // have sent.
  std::vector<std::string> chunk_sha256;

  // Every ended record that spans more than one line, in the file's order; empty when each record
  // is one line (16 bytes per record that does not). A record the input ends in without an LF is
  // not listed.
  std::vector<Spanning> spanning;

  // The SHA-256 of every byte fed, as 64 lower-case hexadecimal digits: the file's identity in the
  // run's history, taken in the same pass.
  std::string sha256;

  bool operator==(const Scan&) const = default;
};

// The lines of a record: the 1-based number of its first line, and how many lines it takes.
struct Lines {
  uint64_t first = 1;
  uint64_t count = 1;
  bool operator==(const Lines&) const = default;
};

// Where record `record` (0 for the header, 1 for the first data record) of the scanned input lies,
// from the records `scan` found spanning several lines.
Lines LinesOf(const Scan& scan, uint64_t record);

// The scan over input given in pieces. The result does not depend on how the input is split.
class Scanner {
 public:
  explicit Scanner(const Options& options);

  // Scans the next piece of the input.
  void Feed(std::string_view piece);

  // The scan of everything fed. The scanner must not be used afterwards.
  Scan Finish();

 private:
  enum class State : uint8_t {
    kFieldStart,
    kPlain,
    kPlainEscape,
    kQuoted,
    kQuotedEscape,
    kQuoteSeen,  // a '"' inside an enclosed field: closing, doubled, or content
    kQuoteCr,    // a '"' then CR inside an enclosed field: closing when LF follows
  };

  // The encoding (encoding.cpp): UTF-8 judged byte by byte, the head kept for a wide encoding's
  // mark or NUL pattern.
  void NoteEncoding(std::string_view piece);
  void CheckUtf8(const unsigned char* start, const unsigned char* end);
  // The line of `p` in the piece that starts at `start`, before its LFs are counted.
  uint64_t LineAt(const unsigned char* start, const unsigned char* p) const;
  void NotUtf8(uint64_t bytes, const unsigned char* start, const unsigned char* p);
  void FinishEncoding();

  // Fields, records and lines (tokens.cpp). The piece [start, end) begins at offset `base`.
  void Tokenize(const unsigned char* start, const unsigned char* end, uint64_t base);
  void Step(unsigned char c, uint64_t offset);
  // Steps over a run that holds no LF, no backslash, no '"', no ';' and no NUL; returns where it
  // stopped.
  const unsigned char* Skip(const unsigned char* p, const unsigned char* end) const;
  void EndRecord(uint64_t next_offset);
  void EndField();
  // Keeps `n` bytes of the current field when a layout names it.
  void Keep(const unsigned char* p, size_t n);
  // The line counts and line ends, and the record the input ends in without an LF.
  void FinishRecords();

  // Judging records against the layouts (layout.cpp).
  // Notes whether the current field, one a layout names, is empty or no number.
  void JudgeField();
  void JudgeRecord(bool unended);
  // Counts the fields of the record just read, when it is one of the counted records.
  void CountRecord();

  // Chunks and digests (chunks.cpp).
  // Cuts a chunk at `next_offset`, just after a record's end, when a cut aims there or before.
  void Cut(uint64_t next_offset);
  // Hashes `piece`, which begins at offset `base`, into the whole's digest and its chunks'.
  void Hash(std::string_view piece, uint64_t base);
  void FinishChunks();

  // The field being read, when a layout names it: its first bytes as the file holds them.
  static constexpr size_t kFieldKept = 30;
  uint32_t watched_ = 0;   // the fields any layout names
  uint32_t amounts_ = 0;   // those of them that hold amounts
  bool watching_ = false;  // whether the current field is one of them
  char field_[kFieldKept];
  size_t field_size_ = 0;
  uint32_t empty_ = 0, not_number_ = 0;  // of the current record
  uint64_t line_begin_ = 0;              // the offset just after the last LF

  Options options_;
  Scan scan_;
  sha256::Hasher hasher_;
  sha256::Hasher chunk_hasher_;  // of the chunk being read
  std::string head_;         // the input's first bytes, for its byte-order mark or NUL pattern
  uint64_t record_lfs_ = 0;  // the LFs before the current record
  State state_ = State::kFieldStart;
  unsigned char prev_ = 0;  // the last byte fed
  uint64_t records_ended_ = 0;
  uint64_t record_begin_ = 0;  // the offset just after the last record end
  uint64_t fields_ = 1;        // fields of the current record so far, while counting
  uint64_t next_cut_ = 1;      // the index of the next cut aimed at
  uint64_t cut_target_ = 0;
  // UTF-8 check: still valid, bytes still due in the current sequence, and the range the next
  // one must lie in.
  int utf8_due_ = 0;
  int utf8_taken_ = 0;  // bytes of the current sequence seen
  unsigned char utf8_lo_ = 0x80, utf8_hi_ = 0xBF;
};

// Scans the open `file` from its start to its end, reading it once with a fixed buffer and
// without moving its offset. A file that is not ok gives its error (openfile::File::error), one
// that fails while read "read <path>: <the system's reason>".
Result<Scan> ScanFile(const openfile::File& file, const Options& options);

// Opens the file at `path` (openfile::File::Open) and scans it: "open <path>: <the system's
// reason>" when it cannot be opened, "open <path>: is a directory" or "open <path>: not a regular
// file" for anything but a regular file, which is never read, so that a FIFO or a device never
// blocks the run.
Result<Scan> ScanFile(const std::string& path, const Options& options);

}  // namespace dosacor::textscan

#endif  // DOSACOR_PKG_TEXTSCAN_TEXTSCAN_H_
