#ifndef DOSACOR_INTERNALS_BRANDS_STORED_ROWS_H_
#define DOSACOR_INTERNALS_BRANDS_STORED_ROWS_H_

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internals/load/conversion.h"
#include "internals/load/file_look.h"
#include "internals/load/stored_digests.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/sha256/sha256.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// A delimited brand's lines turned on the client into the rows the server would store for them,
// so that the server only stores them: what LoadStatement's SET clause does (trimming, upper case,
// the decimal comma, the id's MD5) is done here instead, byte for byte, for every line whose
// outcome is certain. A line is certain only when the server would store it without a single
// warning and without reading anything into it: no escape, no quote but around a whole field, the
// layout's number of fields, no field the server reads as NULL, texts that fit their columns in
// characters of latin1, a whole number for capacidade and an amount of at most two decimals. The
// first line that is not certain ends the converted rows; the server reads the rest of the file
// itself, as it always did, with its warnings.

// What the server does to a work table's texts, read from the server for that table: how its
// collation upper-cases each byte of latin1, and the widths of its text columns. Only a table of
// the tool's own shape (latin1 texts, an INT capacidade, a DECIMAL(10,2) mls, a CHAR id) has one.
struct StoredForm {
  std::array<unsigned char, 256> upper{};
  // The widths of colecao, cor_codigo, cor_nome, produto, base, embalagem and corante, in
  // characters.
  std::array<uint64_t, 7> widths{};
};

// The StoredForm of `table`, nullopt for a table of another shape; the client's error.
Result<std::optional<StoredForm>> ReadStoredForm(const Deadline& ctx, db::Handle& db,
                                                 const std::string& table);

// The statement that loads the converted rows of `path` into `table`, fields taken literally.
std::string StoredLoadStatement(const std::string& path, std::string_view table);

// Where each field of a line goes, from a layout's field list such as kIquineFields; nullopt for a
// list without every column but the id.
struct FieldTargets {
  // Per field: a column of the stored row (0 colecao … 8 mls), or -1 for a field set aside.
  std::vector<int> columns;
};
std::optional<FieldTargets> FieldTargetsOf(std::string_view fields);

// How the lines of the file `path`, which `look` read, go converted into rows of `form` for
// `table` (each part through a StoredRows, their sums into `digests` when not null); null for the
// server to convert them all, as for a file the look could not read.
std::unique_ptr<load::Conversion> ConversionOf(const StoredForm& form, const FieldTargets& targets,
                                               const load::FileLook& look, const std::string& path,
                                               const std::string& table,
                                               load::StoredDigests* digests);

// Converts one part of a file, as it is sent. The part's bytes it took are the lines it converted,
// and the header when the part starts with it.
class StoredRows : public load::PartConverter {
 public:
  struct Setup {
    const StoredForm* form;
    const FieldTargets* targets;
    bool utf8;                     // the file's bytes are UTF-8 (else latin1)
    bool crlf;                     // its lines end in CR LF (else LF)
    bool header;                   // the part starts with the header line, which is not stored
    load::StoredDigests* digests;  // each stored row's sums go here; may be null
  };
  explicit StoredRows(const Setup& setup);
  ~StoredRows() override;
  StoredRows(const StoredRows&) = delete;
  StoredRows& operator=(const StoredRows&) = delete;

  bool Feed(std::string_view read, std::string* out) override;
  void End(std::string* out) override;

  uint64_t taken() const override { return taken_; }
  uint64_t lines() const override { return lines_; }
  uint64_t rows() const override { return rows_; }
  // Whether the part ended before a line that is not certain.
  bool stopped() const override { return stopped_; }
  sha256::Hasher& taken_hash() override { return hasher_; }

  // The stored row of one line without its line end, as sent ("colecao;…;mls;id"); nullopt when
  // the line is not certain. Public for its tests.
  std::optional<std::string> Convert(std::string_view line);

 private:
  // Takes the whole line `line` (its line end included in `raw`); false when it is not certain.
  bool TakeLine(std::string_view raw, std::string_view line, std::string* out);
  // Convert's work, into row_.
  bool ConvertLine(std::string_view line);
  bool Text(std::string_view field, size_t column, std::string* value) const;
  std::string Md5Hex(std::string_view bytes);

  Setup setup_;
  std::string partial_;
  uint64_t taken_ = 0, lines_ = 0, rows_ = 0;
  bool header_left_, stopped_ = false;
  sha256::Hasher hasher_;
  EVP_MD_CTX* md5_;
  EVP_MD* md5_kind_;
  // Reused from line to line.
  std::vector<std::string_view> fields_;
  std::array<std::string, 10> values_;
  std::string row_, key_, summed_;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_STORED_ROWS_H_
