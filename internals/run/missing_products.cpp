/*
 * Finds the products that the live table holds and the new catalogue lacks, and words the outcome
 * as a refusal or as a finding. MissingProducts compares the product names of the two tables and
 * counts formulas for the absent ones, while GoneFromDelivery sets the files of the last concluded
 * import against those listed now. MissingRefusal and MissingFinding only build text from these
 * results. A failed query in MissingProducts goes back to the caller as an error; GoneFromDelivery
 * answers with an empty result instead, since its files are only a hint within the refusal.
 */
#include "internals/run/missing_products.h"

#include <map>
#include <set>

#include "internals/history/delivery.h"
#include "internals/history/table.h"
#include "internals/report/changes.h"
#include "pkg/db/answer.h"
#include "pkg/plural/plural.h"
#include "pkg/sql/quote.h"
#include "pkg/timefmt/timefmt.h"
#include "pkg/unicode/unicode.h"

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

// "a", "a e b", "a, b e c".
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " e " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

GoneFiles GoneFromDelivery(const Deadline& ctx, db::Handle& db, const loader::Loader& brand,
                           const loader::Paths& paths) {
  GoneFiles gone;
  Result<std::optional<history::Row>> live =
      history::LastConcluded(ctx, db, brand.MachineID(), "importacao");
  // With no concluded import on record, or a failed lookup, there is nothing to compare: the empty
  // names make MissingRefusal leave its clause about files out.
  if (!live.ok() || !live.value()) return gone;
  Result<history::Listed> now = history::ListDelivery(brand, paths);
  if (!now.ok()) return gone;
  std::set<std::string> present;
  for (const history::DeliveryFile& file : now.value().files) present.insert(file.name);
  // Names must match exactly, so a renamed file counts as gone, and a file new to this delivery is
  // not mentioned.
  for (const history::DeliveryFile& file : history::ParseFilesJson(live.value()->files_json)) {
    if (!present.contains(file.name)) gone.names.push_back(file.name);
  }
  // An end time that does not parse is shown as the history stored it, so the sentence still has a
  // date to print.
  std::optional<timefmt::Clock::time_point> at = timefmt::ParseUtcDatetime(live.value()->ended);
  gone.published = at ? timefmt::Local(*at, "%d/%m/%Y") : live.value()->ended;
  return gone;
}

Result<std::vector<MissingProduct>> MissingProducts(const Deadline& ctx, db::Handle& db,
                                                    const std::string& table,
                                                    const std::string& work) {
  // Both lists of products come from the product key in a skip over it; the live table's formulas
  // are counted only for the products missing, seldom any, rather than sorting every id of it.
  Result<std::vector<db::Row>> listed =
      db.QueryRows(ctx, "SELECT DISTINCT produto FROM " + table, kMostProducts);
  if (!listed.ok()) return listed.status();
  Result<std::vector<db::Row>> delivered =
      db.QueryRows(ctx, "SELECT DISTINCT produto FROM " + work, kMostProducts);
  if (!delivered.ok()) return delivered.status();
  std::set<std::string> present;
  for (const db::Row& row : delivered.value()) {
    if (!row.empty() && row[0]) present.insert(*row[0]);
  }
  std::string gone;
  for (const db::Row& row : listed.value()) {
    // A NULL product is no product a store can pick.
    if (row.empty() || !row[0] || present.contains(*row[0])) continue;
    // The names come from table data and may hold an apostrophe, as in ESMALTE O'BRIEN, so each
    // goes through sql::Literal before it joins the IN list.
    gone += (gone.empty() ? "" : ", ") + sql::Literal(*row[0]);
  }
  // This return has to come before the next query: an empty IN () is a syntax error on the server.
  if (gone.empty()) return std::vector<MissingProduct>{};
  // Ids are counted distinct because a formula has one row per colorant: a1 with AZ and PR is one
  // formula, not two.
  Result<std::vector<db::Row>> live =
      db.QueryRows(ctx,
                   "SELECT produto, COUNT(DISTINCT id) FROM " + table + " WHERE produto IN (" +
                       gone + ") GROUP BY produto",
                   kMostProducts);
  if (!live.ok()) return live.status();
  // The map orders the result by the bytes of the name, whatever order the server answers in.
  std::map<std::string, uint64_t> missing;
  for (const db::Row& row : live.value()) {
    // The server matches IN by the column's collation and the set by bytes, so the answer is held
    // against the set once more.
    if (row.size() < 2 || !row[0] || present.contains(*row[0])) continue;
    Result<uint64_t> formulas = db::WholeNumber(row[1], "as fórmulas de um produto");
    if (!formulas.ok()) return formulas.status();
    missing[*row[0]] = formulas.value();
  }
  std::vector<MissingProduct> out;
  for (const auto& [name, formulas] : missing) out.push_back({name, formulas});
  return out;
}

std::string MissingRefusal(const std::vector<MissingProduct>& missing, const GoneFiles& gone) {
  // Products and files agree in number separately: one product may go with "os arquivos", and
  // several products with "o arquivo".
  const bool one = missing.size() == 1;
  std::string files;
  if (!gone.names.empty()) {
    std::vector<std::string> quoted;
    for (const std::string& name : gone.names) quoted.push_back(unicode::Quote(name));
    const bool one_file = quoted.size() == 1;
    files = "; a entrega publicada em " + gone.published + " tinha " +
            (one_file ? "o arquivo " : "os arquivos ") + Joined(quoted) +
            (one_file ? ", que não está nesta" : ", que não estão nesta");
  }
  return std::string(one ? "o produto " : "os produtos ") + Listed(missing) +
         (one ? " não está" : " não estão") + " nesta entrega" + files +
         "; nada foi trocado; use -permitir-ausentes se " + (one ? "ele saiu" : "eles saíram") +
         " do catálogo";
}

std::string MissingFinding(const std::vector<MissingProduct>& missing) {
  const bool one = missing.size() == 1;
  return std::string(one ? "o produto " : "os produtos ") + Listed(missing) +
         (one ? " saiu" : " saíram") + " do catálogo com esta entrega (-permitir-ausentes)";
}

}  // namespace dosacor::run
