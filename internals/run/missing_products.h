#ifndef DOSACOR_INTERNALS_RUN_MISSING_PRODUCTS_H_
#define DOSACOR_INTERNALS_RUN_MISSING_PRODUCTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "internals/brands/brand.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::run {

// A product that has formulas in the live table and none in the new catalogue.
struct MissingProduct {
  std::string name;
  uint64_t formulas = 0;  // distinct ids in the live table
  bool operator==(const MissingProduct&) const = default;
};

// The products of `table` that `work` lacks, by name. Reads both tables once, grouped by product,
// so that it costs two scans whatever keys they have. The client's error, or one for an answer
// that is no count.
Result<std::vector<MissingProduct>> MissingProducts(const Deadline& ctx, db::Handle& db,
                                                    const std::string& table,
                                                    const std::string& work);

// The files of the live delivery (the brand's last concluded import, as the history lists it) that
// the delivery in `paths` lacks, and when that one was published (local "dd/mm/aaaa"); no names
// when none is gone or the history cannot tell. The history does not say which file held which
// product: these are the files a reader should look for.
struct GoneFiles {
  std::vector<std::string> names;
  std::string published;
};
GoneFiles GoneFromDelivery(const Deadline& ctx, db::Handle& db, const loader::Loader& brand,
                           const loader::Paths& paths);

// The refusal of a delivery that lacks `missing` (not empty): "o produto PISO CORALMUR (4.848
// fórmulas) não está nesta entrega; nada foi trocado; use -permitir-ausentes se ele saiu do
// catálogo", or for several "os produtos A (1 fórmula) e B (2 fórmulas) não estão nesta entrega;
// …; use -permitir-ausentes se eles saíram do catálogo". With `gone` files, "; a entrega publicada
// em 18/11/2026 tinha o arquivo "piso.txt", que não está nesta" (or "os arquivos "a.txt" e
// "b.txt", que não estão nesta") comes before "; nada foi trocado".
std::string MissingRefusal(const std::vector<MissingProduct>& missing, const GoneFiles& gone = {});

// The finding of a run that -permitir-ausentes let through: "o produto A (1 fórmula) saiu do
// catálogo com esta entrega (-permitir-ausentes)", or "os produtos A (…) e B (…) saíram …".
std::string MissingFinding(const std::vector<MissingProduct>& missing);

}  // namespace dosacor::run

#endif  // DOSACOR_INTERNALS_RUN_MISSING_PRODUCTS_H_
