/*
 * Keeps a running total of rows per file, so that a binary search turns a table row into its file
 * and record.
 */
#include "internals/brands/coral/staged_lines.h"

#include <algorithm>
#include <iterator>

namespace dosacor::loader {

void StagedLines::Add(const openfile::File& file, uint64_t rows, const load::FileLook& look) {
  const uint64_t before = files_.empty() ? 0 : files_.back().end;
  files_.push_back({file.path(), file.identity(), before + rows, look});
}

std::optional<StagedOrigin> StagedLines::Of(uint64_t row) const {
  if (interleaved_ || row == 0) return std::nullopt;
  // The first total not below the row also passes over empty files: with totals 3, 3, 5, row 4
  // finds the third file, record 1.
  auto file = std::lower_bound(files_.begin(), files_.end(), row,
                               [](const File& f, uint64_t wanted) { return f.end < wanted; });
  if (file == files_.end()) return std::nullopt;
  const uint64_t before = file == files_.begin() ? 0 : std::prev(file)->end;
  return StagedOrigin{file->path, file->file, file->look.LinesOf(row - before)};
}

}  // namespace dosacor::loader
