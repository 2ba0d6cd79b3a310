/*
 * Drives the scan from start to finish: the constructor prepares the field masks and the first
 * cut, Feed passes each piece through the encoding, record and digest steps, and Finish closes
 * them. ScanFile feeds a file through it in buffer-sized reads.
 */
#include "pkg/textscan/textscan.h"

#include <cerrno>
#include <memory>

#include "pkg/status/os_error.h"
#include "pkg/textscan/scan_parts.h"

namespace dosacor::textscan {
namespace {

// Big enough that a read costs little per byte, small enough to stay in the caches.
constexpr size_t kBufferSize = 128 * 1024;

}  // namespace

Scanner::Scanner(const Options& options) : options_(options) {
  if (options_.chunks == 0) options_.chunks = 1;
  scan_.chunks.push_back(Chunk{});
  // With 4 chunks and 1000 bytes expected, the first cut aims at offset 250.
  cut_target_ = CutTarget(1, options_.chunks, options_.expected_size);
  for (const Layout& layout : options_.layouts) {
    watched_ |= layout.keys | layout.amounts | layout.required;
    amounts_ |= layout.amounts | layout.required;
  }
  // Scanning starts in field 0, which is bit 0 of the masks.
  watching_ = (watched_ & 1) != 0;
}

void Scanner::Feed(std::string_view piece) {
  // Runs before Tokenize because line numbers here build on the LF counts of earlier pieces.
  NoteEncoding(piece);
  const uint64_t base = scan_.bytes;
  const auto* start = reinterpret_cast<const unsigned char*>(piece.data());
  Tokenize(start, start + piece.size(), base);
  // Needs the cuts made within this piece, so it follows Tokenize.
  Hash(piece, base);
  scan_.bytes += piece.size();
}

Scan Scanner::Finish() {
  FinishRecords();
  FinishEncoding();
  FinishChunks();
  return std::move(scan_);
}

Result<Scan> ScanFile(const openfile::File& file, const Options& options) {
  if (!file.ok()) return file.error();
  Options sized = options;
  // Replaces whatever size the caller set.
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
