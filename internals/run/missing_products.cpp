#include "internals/run/missing_products.h"

#include <map>
#include <set>

#include "internals/report/changes.h"
#include "pkg/db/answer.h"
#include "pkg/plural/plural.h"

namespace dosacor::run {
namespace {

// Products are a few hundred at most; a bound well above that still keeps a hostile answer small.
constexpr size_t kMostProducts = 100000;

// "A (1 fórmula)", "A (1 fórmula) e B (2 fórmulas)", "A (…), B (…) e C (…)".
std::string Listed(const std::vector<MissingProduct>& missing) {
  std::string text;
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += i + 1 == missing.size() ? " e " : ", ";
    text += missing[i].name + " (" + report::Thousands(missing[i].formulas) + " " +
            std::string(plural::Word(missing[i].formulas, "fórmula", "fórmulas")) + ")";
  }
  return text;
}

}  // namespace

Result<std::vector<MissingProduct>> MissingProducts(const Deadline& ctx, db::Handle& db,
                                                    const std::string& table,
                                                    const std::string& work) {
  Result<std::vector<db::Row>> live = db.QueryRows(
      ctx, "SELECT produto, COUNT(DISTINCT id) FROM " + table + " GROUP BY produto", kMostProducts);
  if (!live.ok()) return live.status();
  Result<std::vector<db::Row>> delivered =
      db.QueryRows(ctx, "SELECT DISTINCT produto FROM " + work, kMostProducts);
  if (!delivered.ok()) return delivered.status();
  std::set<std::string> present;
  for (const db::Row& row : delivered.value()) {
    if (!row.empty() && row[0]) present.insert(*row[0]);
  }
  std::map<std::string, uint64_t> missing;
  for (const db::Row& row : live.value()) {
    // A NULL product is no product a store can pick.
    if (row.size() < 2 || !row[0] || present.contains(*row[0])) continue;
    Result<uint64_t> formulas = db::WholeNumber(row[1], "as fórmulas de um produto");
    if (!formulas.ok()) return formulas.status();
    missing[*row[0]] = formulas.value();
  }
  std::vector<MissingProduct> out;
  for (const auto& [name, formulas] : missing) out.push_back({name, formulas});
  return out;
}

std::string MissingRefusal(const std::vector<MissingProduct>& missing) {
  const bool one = missing.size() == 1;
  return std::string(one ? "o produto " : "os produtos ") + Listed(missing) +
         (one ? " não está" : " não estão") +
         " nesta entrega; nada foi trocado; use -permitir-ausentes se " +
         (one ? "ele saiu" : "eles saíram") + " do catálogo";
}

std::string MissingFinding(const std::vector<MissingProduct>& missing) {
  const bool one = missing.size() == 1;
  return std::string(one ? "o produto " : "os produtos ") + Listed(missing) +
         (one ? " saiu" : " saíram") + " do catálogo com esta entrega (-permitir-ausentes)";
}

}  // namespace dosacor::run
