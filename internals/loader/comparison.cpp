#include "internals/loader/comparison.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "internals/loader/loader.h"
#include "pkg/logging/logging.h"

namespace dosacor::loader {
namespace {

using Clock = std::chrono::steady_clock;

// The server's default (16 MiB) would move the grouping of a large catalogue to disk halfway,
// which costs more than all the rest of the comparison. The memory is taken as the grouping grows,
// about 100 bytes per formula: 1 GiB is a ceiling, not what is used. Up to 10 example ids of 36
// characters fit in the 1,024 characters of a list, which stops growing there.
constexpr char kSession[] =
    "SET SESSION tmp_table_size = 1073741824, max_heap_table_size = 1073741824, "
    "group_concat_max_len = 1024";

// A row's recipe fields as one number. NULL is spelt out, so that a field that is NULL differs
// from one that is empty. The number is a double, whose sums the server adds far faster than
// decimals; the sum of a formula's CRC32s stays a whole number well below 2^53, so it is exact.
constexpr char kRowDigest[] =
    "CRC32(CONCAT_WS('|', IFNULL(colecao, '\\\\N'), IFNULL(cor_nome, '\\\\N'), "
    "IFNULL(embalagem, '\\\\N'), IFNULL(corante, '\\\\N'), IFNULL(mls, '\\\\N'))) * 1e0";

// The digest of each formula of `table` ('' for the rows without an id): its rows and sum on its
// side (`before`, the live table, or after), zeros on the other.
std::string DigestOf(const std::string& table, bool before) {
  const std::string count = "COUNT(*)", sum = "IFNULL(SUM(" + std::string(kRowDigest) + "), 0)";
  return "SELECT IFNULL(id, '') AS id, " + (before ? count : "0") + " AS linhas_antes, " +
         (before ? sum : "0") + " AS soma_antes, " + (before ? "0" : count) +
         " AS linhas_depois, " + (before ? "0" : sum) + " AS soma_depois FROM " + table +
         " GROUP BY id";
}

// Up to 10 ids of the formulas for which `condition` holds, separated by commas.
std::string ExampleIds(const std::string& condition) {
  return "SUBSTRING_INDEX(GROUP_CONCAT(IF(id <> '' AND " + condition +
         ", id, NULL) SEPARATOR ','), ',', " + std::to_string(report::kExamples) + ")";
}

constexpr char kSame[] = "linhas_antes = linhas_depois AND soma_antes = soma_depois";

// Per formula id, its rows and digest in `table` and in `work` (each id has one row per side in the
// union, so MAX takes it); then: formulas before, formulas after, formulas in both, formulas
// unchanged, rows without id before and after, rows before and after, and example ids of new,
// removed and changed formulas.
std::string FormulasStatement(const std::string& table, const std::string& work) {
  return "SELECT IFNULL(SUM(id <> '' AND linhas_antes > 0), 0),\n"
         "  IFNULL(SUM(id <> '' AND linhas_depois > 0), 0),\n"
         "  IFNULL(SUM(id <> '' AND linhas_antes > 0 AND linhas_depois > 0), 0),\n"
         "  IFNULL(SUM(id <> '' AND " +
         std::string(kSame) +
         "), 0),\n"
         "  IFNULL(SUM(IF(id = '', linhas_antes, 0)), 0), IFNULL(SUM(IF(id = '', linhas_depois, "
         "0)), 0),\n"
         "  IFNULL(SUM(linhas_antes), 0), IFNULL(SUM(linhas_depois), 0),\n  " +
         ExampleIds("linhas_antes = 0") + ",\n  " + ExampleIds("linhas_depois = 0") + ",\n  " +
         ExampleIds("linhas_antes > 0 AND linhas_depois > 0 AND NOT (" + std::string(kSame) + ")") +
         "\nFROM (SELECT id, MAX(linhas_antes) AS linhas_antes, MAX(soma_antes) AS soma_antes,\n"
         "    MAX(linhas_depois) AS linhas_depois, MAX(soma_depois) AS soma_depois\n"
         "  FROM (" +
         DigestOf(table, true) + "\n    UNION ALL " + DigestOf(work, false) +
         ") AS lados\n"
         "  GROUP BY id) AS formulas";
}

// The colours of `table` that `other` lacks: `what` of them, then `tail`.
std::string ColoursMissing(const std::string& table, const std::string& other,
                           const std::string& what, const std::string& tail = "") {
  return "SELECT " + what + " FROM (SELECT DISTINCT cor_codigo FROM " + table +
         " WHERE cor_codigo IS NOT NULL) c\nWHERE NOT EXISTS (SELECT 1 FROM " + other +
         " o WHERE o.cor_codigo = c.cor_codigo)" + tail;
}

uint64_t Number(const db::Row& row, size_t column) {
  return std::stoull(row.at(column).value_or("0"));
}

std::string Text(const db::Row& row, size_t column) { return row.at(column).value_or("NULL"); }

std::vector<std::string> Split(const std::optional<std::string>& list) {
  std::vector<std::string> ids;
  if (!list || list->empty()) return ids;
  size_t start = 0;
  for (size_t comma; (comma = list->find(',', start)) != std::string::npos; start = comma + 1) {
    ids.push_back(list->substr(start, comma - start));
  }
  ids.push_back(list->substr(start));
  return ids;
}

// The rows of some formulas of one table, by id, and the formulas' keys.
struct FormulaRows {
  std::map<std::string, std::vector<RecipeRow>> rows;
  std::map<std::string, report::FormulaKey> keys;
};

// The rows of the formulas `ids` in `table`; the client's error.
Result<FormulaRows> ReadFormulas(const Deadline& ctx, db::Handle& db, const std::string& table,
                                 const std::vector<std::string>& ids) {
  FormulaRows formulas;
  if (ids.empty()) return formulas;
  std::string list;
  for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + PathLiteral(id);
  Result<std::vector<db::Row>> rows = db.QueryRows(
      ctx,
      "SELECT id, cor_codigo, produto, base, capacidade, corante, mls, colecao, cor_nome, "
      "embalagem FROM " +
          table + " WHERE id IN (" + list + ")");
  if (!rows.ok()) return rows.status();
  for (const db::Row& row : rows.value()) {
    formulas.keys[Text(row, 0)] = {Text(row, 1), Text(row, 2), Text(row, 3), Text(row, 4)};
    formulas.rows[Text(row, 0)].push_back(
        {Text(row, 5), Text(row, 6), Text(row, 7), Text(row, 8), Text(row, 9)});
  }
  return formulas;
}

// The examples of `ids`, in the order of their keys: with what changed when both `before` and
// `after` are given, else with the key of the one given only.
std::vector<report::FormulaExample> Examples(const std::vector<std::string>& ids,
                                             const FormulaRows* before, const FormulaRows* after) {
  static const std::vector<RecipeRow> kNone;
  std::vector<report::FormulaExample> examples;
  for (const std::string& id : ids) {
    const FormulaRows& side = after ? *after : *before;
    auto key = side.keys.find(id);
    if (key == side.keys.end()) continue;
    if (!before || !after) {
      examples.push_back({key->second, {}, {}});
      continue;
    }
    auto was = before->rows.find(id);
    examples.push_back(ChangedFormula(key->second, was == before->rows.end() ? kNone : was->second,
                                      after->rows.at(id)));
  }
  std::sort(examples.begin(), examples.end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
  return examples;
}

// While it lives, kills the statement running on `db` once the run is stopped. A stop kills the
// run's own statement and waits for its workers' to end: this one may go on for seconds.
class KillOnStop {
 public:
  explicit KillOnStop(db::Handle& db)
      : thread_([this, &db] {
          std::unique_lock lock(mutex_);
          while (!cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return over_; })) {
            if (!db.interrupted()) continue;
            if (uint64_t id = db.server_id(); id != 0) {
              (void)db.Sibling(std::chrono::seconds(5))
                  ->Exec(Deadline::After(std::chrono::seconds(5)),
                         "KILL QUERY " + std::to_string(id));
            }
            return;
          }
        }) {}
  ~KillOnStop() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool over_ = false;
  std::thread thread_;
};

}  // namespace

report::FormulaExample ChangedFormula(const report::FormulaKey& key,
                                      const std::vector<RecipeRow>& before,
                                      const std::vector<RecipeRow>& after) {
  report::FormulaExample example{key, {}, {}};
  std::map<std::string, report::AmountChange> amounts;
  for (const RecipeRow& row : before) amounts[row.colourant].before.push_back(row.amount);
  for (const RecipeRow& row : after) amounts[row.colourant].after.push_back(row.amount);
  for (auto& [colourant, change] : amounts) {
    std::sort(change.before.begin(), change.before.end());
    std::sort(change.after.begin(), change.after.end());
    if (change.before == change.after) continue;
    change.colourant = colourant;
    example.amounts.push_back(change);
  }
  const std::pair<const char*, std::string RecipeRow::*> fields[] = {
      {"colecao", &RecipeRow::collection},
      {"cor_nome", &RecipeRow::colour_name},
      {"embalagem", &RecipeRow::package}};
  for (const auto& named : fields) {
    // Not a structured binding: clang's lambdas cannot capture one.
    const std::string RecipeRow::*field = named.second;
    auto values = [&](const std::vector<RecipeRow>& rows) {
      std::set<std::string> seen;
      for (const RecipeRow& row : rows) seen.insert(row.*field);
      std::string joined;
      for (const std::string& value : seen) joined += (joined.empty() ? "" : " / ") + value;
      return joined;
    };
    const std::string was = values(before), is = values(after);
    if (was != is) example.fields.push_back({named.first, was, is});
  }
  return example;
}

Comparison::Comparison(const SafeReload& reload)
    : ctx_(reload.ctx()),
      table_(reload.table()),
      work_(reload.work_table()),
      db_(reload.db().Worker()) {}

Result<RowCounts> Comparison::CompareFormulas() {
  const Clock::time_point start = Clock::now();
  KillOnStop stoppable(*db_);
  Status session = db_->Exec(ctx_, kSession);
  if (!session.ok()) return session;
  Result<std::vector<db::Row>> counted = db_->QueryRows(ctx_, FormulasStatement(table_, work_));
  if (!counted.ok()) return counted.status();
  const db::Row& row = counted.value().at(0);
  report::Changes& c = changes_;
  c.table = table_;
  const uint64_t before = Number(row, 0), after = Number(row, 1), both = Number(row, 2);
  c.unchanged = Number(row, 3);
  c.changed = both - c.unchanged;
  c.added = after - both;
  c.removed = before - both;
  c.rows_without_id_before = Number(row, 4);
  c.rows_without_id = Number(row, 5);
  const RowCounts rows{Number(row, 6), Number(row, 7)};
  c.live_empty = rows.table == 0;
  if (!c.live_empty) {
    const std::vector<std::string> added = Split(row.at(8)), removed = Split(row.at(9)),
                                   changed = Split(row.at(10));
    std::vector<std::string> old_ids = removed, new_ids = added;
    old_ids.insert(old_ids.end(), changed.begin(), changed.end());
    new_ids.insert(new_ids.end(), changed.begin(), changed.end());
    Result<FormulaRows> was = ReadFormulas(ctx_, *db_, table_, old_ids);
    if (!was.ok()) return was.status();
    Result<FormulaRows> is = ReadFormulas(ctx_, *db_, work_, new_ids);
    if (!is.ok()) return is.status();
    c.added_examples = Examples(added, nullptr, &is.value());
    c.removed_examples = Examples(removed, &was.value(), nullptr);
    c.changed_examples = Examples(changed, &was.value(), &is.value());
  }
  formulas_time_ = Clock::now() - start;
  return rows;
}

report::Changes Comparison::Finish(unsigned removal_limit) {
  const Clock::time_point start = Clock::now();
  KillOnStop stoppable(*db_);
  auto rows = [&](const std::string& query) {
    Result<std::vector<db::Row>> rows = db_->QueryRows(ctx_, query);
    if (!rows.ok()) logging::Abort(rows.status().message());
    return std::move(rows.value());
  };
  auto number = [&](const std::string& query) { return Number(rows(query).at(0), 0); };
  report::Changes& c = changes_;
  c.removal_limit = removal_limit;
  c.colours_before = number("SELECT COUNT(DISTINCT cor_codigo) FROM " + table_);
  c.colours_added = number(ColoursMissing(work_, table_, "COUNT(*)"));
  c.colours_removed = number(ColoursMissing(table_, work_, "COUNT(*)"));
  const std::string first = " ORDER BY c.cor_codigo LIMIT " + std::to_string(report::kExamples);
  if (!c.live_empty && c.colours_added > 0) {
    for (const db::Row& row : rows(ColoursMissing(work_, table_, "c.cor_codigo", first))) {
      c.colours_added_examples.push_back(Text(row, 0));
    }
  }
  if (c.colours_removed > 0) {
    for (const db::Row& row : rows(ColoursMissing(table_, work_, "c.cor_codigo", first))) {
      c.colours_removed_examples.push_back(Text(row, 0));
    }
  }
  c.seconds = (formulas_time_ + std::chrono::duration<double>(Clock::now() - start)).count();
  return c;
}

}  // namespace dosacor::loader
