#ifndef DOSACOR_INTERNALS_REPORT_CHANGE_ROWS_H_
#define DOSACOR_INTERNALS_REPORT_CHANGE_ROWS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internals/report/events.h"
#include "pkg/status/status.h"
#include "pkg/tempfile/temp_file.h"

namespace dosacor::report {

// The changes file: every formula new, removed or changed, one row per colourant, kept in a
// temporary file as the comparison finds them, so that memory stays flat whatever their number,
// and written out at the run's end. Safe to use from several threads.
class ChangeRows : public ChangeSink {
 public:
  // The CSV's header; ';'-separated, UTF-8, LF line ends.
  static constexpr std::string_view kHeader =
      "tipo;mudancas;id;cor_codigo;cor_nome;produto;base;capacidade;embalagem;colecao;corante;"
      "mls_antes;mls_depois\n";
  static constexpr size_t kFields = 13;

  // Adds a row of kFields texts in the header's order, each written as a CsvCell. The first error
  // of the temporary file is kept and given by every call after it, and by WriteTo; rows added once
  // WriteTo has begun are dropped.
  Status Add(const std::vector<std::string>& fields) override;

  // Replaces `path` with the header and every row added, as an atomicfile::Replacement; the
  // header alone when nothing was added. Gives the system's error, with nothing left behind.
  Status WriteTo(const std::string& path);

  uint64_t rows() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<tempfile::TempFile> spool_;
  std::string line_;
  uint64_t rows_ = 0;
  bool closed_ = false;
  Status failed_;
};

}  // namespace dosacor::report

#endif  // DOSACOR_INTERNALS_REPORT_CHANGE_ROWS_H_
