#include <string_view>

#include "pkg/textscan/scan_parts.h"
#include "pkg/textscan/textscan.h"

// The cuts of the input into chunks that load on their own, and the digests of the whole and of
// each chunk, taken in the same pass.
namespace dosacor::textscan {

uint64_t CutTarget(uint64_t i, uint64_t n, uint64_t size) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(size) * i / n);
}

void Scanner::Cut(uint64_t next_offset) {
  if (records_ended_ < 2 || next_cut_ >= options_.chunks || next_offset < cut_target_) return;
  scan_.chunks.back().end = next_offset;
  scan_.chunks.push_back(Chunk{next_offset, 0, scan_.crlf + scan_.bare_lf + 1});
  while (next_cut_ < options_.chunks && cut_target_ <= next_offset) {
    ++next_cut_;
    cut_target_ = CutTarget(next_cut_, options_.chunks, options_.expected_size);
  }
}

void Scanner::Hash(std::string_view piece, uint64_t base) {
  hasher_.Update(piece);
  // A single chunk's digest is the whole's: taken once, as hashing is a third of the scan.
  if (options_.chunks <= 1) return;
  // The cuts made in this piece end the digests of the chunks before them.
  uint64_t from = base;
  while (scan_.chunk_sha256.size() + 1 < scan_.chunks.size()) {
    const uint64_t cut = scan_.chunks[scan_.chunk_sha256.size() + 1].begin;
    chunk_hasher_.Update(piece.substr(from - base, cut - from));
    scan_.chunk_sha256.push_back(chunk_hasher_.FinishHex());
    from = cut;
  }
  chunk_hasher_.Update(piece.substr(from - base));
}

void Scanner::FinishChunks() {
  scan_.sha256 = hasher_.FinishHex();
  scan_.chunk_sha256.push_back(options_.chunks <= 1 ? scan_.sha256 : chunk_hasher_.FinishHex());
  if (scan_.chunks.size() > 1 && scan_.chunks.back().begin == scan_.bytes) {
    scan_.chunks.pop_back();
    scan_.chunk_sha256.pop_back();
  }
  scan_.chunks.back().end = scan_.bytes;
}

}  // namespace dosacor::textscan
