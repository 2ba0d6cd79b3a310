#ifndef DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_
#define DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_

#include <string>
#include <vector>

#include "internals/compare/formula_rows.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/sha256/sha256.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// A catalogue's identity: the SHA-256 of its formulas in the byte order of their ids (the order of
// RowStatement), each as "<id> NUL <rows> NUL" and its rows' fields, the rows sorted so that the
// order the server gives them in does not count, then LF. Two tables with the same rows, in any
// order, have the same fingerprint; any changed, added or removed row changes it. The comparison
// meets every formula of both its tables anyway, so it gives both fingerprints at no cost.
class CatalogueFingerprint {
 public:
  // Takes the next formula, `id` with its `rows`, in the order RowStatement gives them. A formula
  // absent from this catalogue (no rows) adds nothing.
  void Add(const std::string& id, const std::vector<FormulaRow>& rows);
  // 64 lower-case hexadecimal digits; the fingerprint then starts over, empty.
  std::string Finish() { return hasher_.FinishHex(); }

 private:
  sha256::Hasher hasher_;
  std::vector<std::string> fields_;
};

// The fingerprint of `table`, in one read of it on `db`; the client's error.
Result<std::string> ReadCatalogueFingerprint(const Deadline& ctx, db::Handle& db,
                                             const std::string& table);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_COMPARE_CATALOGUE_FINGERPRINT_H_
