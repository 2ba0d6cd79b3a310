#ifndef DOSACOR_INTERNALS_BRANDS_DELIMITED_H_
#define DOSACOR_INTERNALS_BRANDS_DELIMITED_H_

#include <string>
#include <string_view>

#include "internals/brands/brand.h"
#include "internals/load/line_faults.h"
#include "pkg/openfile/openfile.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The field lists of the three delimited layouts, in the file's order; "@" fields are read into
// variables (@vmls is the amount with a decimal comma).
inline constexpr std::string_view kIquineFields =
    "(colecao, cor_codigo, cor_nome, @msg_aviso, produto, base, embalagem, capacidade, corante, "
    "@vmls)";
inline constexpr std::string_view kSwFields =
    "(colecao, cor_codigo, cor_nome, @msg_aviso, produto, base, embalagem, capacidade, corante, "
    "@oncas, @vmls)";
inline constexpr std::string_view kCanonicalFields =
    "(colecao, cor_codigo, cor_nome, produto, base, embalagem, capacidade, corante, @vmls)";

// The load statement that has the server read the semicolon-separated file `path` (header
// skipped) in `charset` into `table` with `fields`, normalising texts, turning the decimal comma
// into a point and computing the `id` last. `charset` and `line_end` come from LookAt.
// `ignore_lines` is 1 for a statement that reads the file's start, whose first line is the header,
// and 0 for one that reads a later part of it. The id is the digest `server` has (IdOf).
std::string LoadStatement(const db::Dialect& server, const std::string& path,
                          std::string_view table, std::string_view fields, std::string_view charset,
                          std::string_view line_end, int ignore_lines = 1);

// A formula's key, over the brand table's stored columns.
inline constexpr char kDelimitedKey[] = "CONCAT(cor_codigo,'|',produto,'|',base,'|',capacidade)";

// The refusal of the brand's file `file` when it could not be opened, in the words of the option
// that named it: "o arquivo <path> não existe; confira o caminho dado em -arquivo", "<path> é uma
// pasta; -arquivo pede o arquivo CSV da <brand>" (or "não é um arquivo comum"), else the file's
// own error. Ok for a file open.
Status RefuseUnopened(const openfile::File& file, std::string_view brand);

// What each line of the delimited layout `fields` must hold: the formula's key (colour code,
// product, base, capacity) and an amount.
load::LineLayout DelimitedLines(std::string_view fields);

// Fills the work table from paths["arquivo"] for a brand whose one load statement must succeed
// (Iquine, Sherwin-Williams): checks the file (refused when most lines lack `field_count` fields
// or a formula's fields, or when it looks cut; the lines that lost or garbled a field) and has the
// server load it. Gives the rows stored. Returns those refusals, that of a file the server cannot
// load as it is (RefuseUnloadable) and, in strict mode, the findings; every other failure aborts.
Result<uint64_t> LoadBrandFile(const Filling& into, const Paths& paths, std::string_view brand,
                               std::string_view fields, uint64_t field_count);

// Creates "dosacor_<word>" when missing and empties it, returning the client's error.
Status ResetBrandTable(const Deadline& ctx, db::Handle& db, std::string_view word);

// A brand that delivers one delimited file, named by paths["arquivo"], into "dosacor_<word>".
class OneFileLoader : public Loader {
 public:
  std::string InputKey() const override { return "arquivo"; }
  Status ResetTables(const Deadline& ctx, db::Handle& db) override {
    return ResetBrandTable(ctx, db, MachineID());
  }
};

// What sets one brand of one layout apart from another.
struct DelimitedBrand {
  std::string_view word, name, missing_input;
  std::string_view fields;  // the layout's field list, e.g. kIquineFields
  uint64_t field_count;
};

// A brand of one file in one layout, loaded with LoadBrandFile.
class DelimitedLoader : public OneFileLoader {
 public:
  explicit DelimitedLoader(const DelimitedBrand& brand) : brand_(brand) {}
  std::string MachineID() const override { return std::string(brand_.word); }
  std::string BrandName() const override { return std::string(brand_.name); }
  std::string MissingInput() const override { return std::string(brand_.missing_input); }
  uint64_t Fields() const override { return brand_.field_count; }
  Result<uint64_t> Fill(const Filling& into, const Paths& paths) override {
    return LoadBrandFile(into, paths, brand_.name, brand_.fields, brand_.field_count);
  }

 private:
  const DelimitedBrand& brand_;
};

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_BRANDS_DELIMITED_H_
