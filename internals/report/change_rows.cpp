#include "internals/report/change_rows.h"

#include "internals/report/csv_cell.h"
#include "pkg/outputfile/output_file.h"

namespace dosacor::report {

Status ChangeRows::Add(const std::vector<std::string>& fields) {
  std::lock_guard lock(mutex_);
  if (closed_ || !failed_.ok()) return failed_;
  if (!spool_) {
    Result<std::unique_ptr<tempfile::TempFile>> file = tempfile::TempFile::Create();
    if (!file.ok()) return failed_ = file.status();
    spool_ = std::move(file.value());
  }
  line_.clear();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line_ += ';';
    line_ += CsvCell(fields[i]);
  }
  line_ += '\n';
  ++rows_;
  return failed_ = spool_->Write(line_);
}

Status ChangeRows::WriteTo(const std::string& path) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  if (!failed_.ok()) return failed_;
  Result<std::unique_ptr<outputfile::Output>> file = outputfile::Output::Open(path);
  if (!file.ok()) return file.status();
  outputfile::Output& out = *file.value();
  Status written = out.Write(kHeader);
  if (written.ok() && spool_) written = spool_->Rewind();
  char block[1 << 16];
  while (written.ok() && spool_) {
    // The spool holds whole lines; a short block is only ever its end.
    Result<size_t> read = spool_->ReadSome(block, sizeof block);
    if (!read.ok()) written = read.status();
    if (!read.ok() || read.value() == 0) break;
    written = out.Write(std::string_view(block, read.value()));
  }
  return written.ok() ? out.Commit() : written;
}

uint64_t ChangeRows::rows() const {
  std::lock_guard lock(mutex_);
  return rows_;
}

}  // namespace dosacor::report
