#include "internals/compare/change_tally.h"

#include <algorithm>
#include <set>

namespace dosacor::compare {
namespace {

const char* const kSideWords[] = {"nova", "removida", "alterada", "igual"};

bool Blank(const report::FormulaKey& key) {
  return key.colour.empty() || key.product.empty() || key.base.empty() || key.capacity.empty();
}

// A formula's key is blank when any of its rows has a blank key field, as the buckets on the
// server count them.
bool Blank(const std::vector<FormulaRow>& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const FormulaRow& row) { return Blank(row.key); });
}

void SortByKey(std::vector<report::FormulaExample>* examples) {
  std::sort(examples->begin(), examples->end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
}

void Keep(std::vector<report::FormulaExample>* examples, const report::FormulaExample& example) {
  if (examples->size() < report::kExamples) examples->push_back(example);
}

// The values of one field of a formula's rows, each once, joined by " / ".
std::string Values(const std::vector<RecipeRow>& rows, const std::string RecipeRow::*field) {
  std::set<std::string> seen;
  for (const RecipeRow& row : rows) seen.insert(row.*field);
  std::string joined;
  for (const std::string& value : seen) joined += (joined.empty() ? "" : " / ") + value;
  return joined;
}

// "1.50" as the operator writes it, "1,50"; several amounts joined by " + ".
std::string Amounts(std::vector<std::string> amounts) {
  std::sort(amounts.begin(), amounts.end());
  std::string text;
  for (std::string& amount : amounts) {
    std::replace(amount.begin(), amount.end(), '.', ',');
    text += (text.empty() ? "" : " + ") + amount;
  }
  return text;
}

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
  for (const auto& [name, field] : fields) {
    const std::string was = Values(before, field), is = Values(after, field);
    if (was != is) example.fields.push_back({name, was, is});
  }
  return example;
}

Status ChangeTally::Visit(const std::string& id, const std::vector<FormulaRow>& before,
                          const std::vector<FormulaRow>& after) {
  rows_before_ += before.size();
  rows_after_ += after.size();
  if (id.empty()) {
    changes_.rows_without_id_before += before.size();
    changes_.rows_without_id += after.size();
    return Status();
  }
  was_.clear();
  is_.clear();
  for (const FormulaRow& row : before) was_.push_back(row.recipe);
  for (const FormulaRow& row : after) is_.push_back(row.recipe);
  Side side = Side::kChanged;
  if (before.empty()) {
    side = Side::kAdded;
  } else if (after.empty()) {
    side = Side::kRemoved;
  } else if (was_.size() == is_.size()) {
    std::sort(was_.begin(), was_.end());
    std::sort(is_.begin(), is_.end());
    if (was_ == is_) side = Side::kUnchanged;
  }
  const std::vector<FormulaRow>& keyed = after.empty() ? before : after;
  const report::FormulaKey& key = keyed.front().key;
  const bool blank = Blank(keyed);
  report::FormulaExample example{key, {}, {}};
  if (side == Side::kChanged) example = ChangedFormula(key, was_, is_);
  const unsigned kinds = side == Side::kChanged ? report::KindsOf(example) : 0;
  Count(side, example, kinds, blank);
  if (side == Side::kUnchanged || rows_ == nullptr) return Status();
  return Write(side, id, kinds, example, blank);
}

void ChangeTally::Same(uint64_t formulas, uint64_t blank, uint64_t rows, uint64_t rows_without_id) {
  rows_before_ += rows;
  rows_after_ += rows;
  changes_.rows_without_id_before += rows_without_id;
  changes_.rows_without_id += rows_without_id;
  changes_.unchanged += formulas - blank;
  changes_.empty_key.unchanged += blank;
}

void ChangeTally::Count(Side side, const report::FormulaExample& example, unsigned kinds,
                        bool blank) {
  report::Changes& c = changes_;
  if (blank) {
    report::EmptyKeyCounts& blank = c.empty_key;
    ++(side == Side::kAdded     ? blank.added
       : side == Side::kRemoved ? blank.removed
       : side == Side::kChanged ? blank.changed
                                : blank.unchanged);
    if (side != Side::kUnchanged) Keep(&blank.examples, example);
    return;
  }
  switch (side) {
    case Side::kUnchanged:
      ++c.unchanged;
      return;
    case Side::kAdded:
      ++c.added;
      Keep(&c.added_examples, example);
      break;
    case Side::kRemoved:
      ++c.removed;
      Keep(&c.removed_examples, example);
      break;
    case Side::kChanged:
      ++c.changed;
      Keep(&c.changed_examples, example);
      if (c.changed_listed.size() < report::kListedFormulas) c.changed_listed.push_back(example);
      for (size_t kind = 0; kind < report::kKinds; ++kind) {
        if ((kinds & (1u << kind)) == 0) continue;
        ++c.by_kind[kind].formulas;
        Keep(&c.by_kind[kind].examples, example);
      }
      break;
  }
  report::Subtotal& sub = subtotals_[{example.key.product, example.key.base}];
  ++(side == Side::kAdded ? sub.added : side == Side::kRemoved ? sub.removed : sub.changed);
}

Status ChangeTally::Write(Side side, const std::string& id, unsigned kinds,
                          const report::FormulaExample& example, bool blank) {
  std::string what;
  for (size_t kind = 0; kind < report::kKinds; ++kind) {
    if (kinds & (1u << kind)) {
      what += std::string(what.empty() ? "" : ",") + report::KindKey(report::ChangeKind(kind));
    }
  }
  if (blank) what += what.empty() ? "chave_em_branco" : ",chave_em_branco";
  // A field shows its new values, or for a removed formula its old ones; "old → new" where they
  // differ.
  auto field = [&](const std::string RecipeRow::*member) {
    const std::string was = Values(was_, member), is = Values(is_, member);
    if (side == Side::kRemoved) return was;
    if (side == Side::kAdded || was == is) return is;
    return was + " → " + is;
  };
  const report::FormulaKey& key = example.key;
  std::vector<std::string> row = {kSideWords[static_cast<int>(side)],
                                  what,
                                  id,
                                  key.colour,
                                  field(&RecipeRow::colour_name),
                                  key.product,
                                  key.base,
                                  key.capacity,
                                  field(&RecipeRow::package),
                                  field(&RecipeRow::collection),
                                  "",
                                  "",
                                  ""};
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> amounts;
  for (const RecipeRow& r : was_) amounts[r.colourant].first.push_back(r.amount);
  for (const RecipeRow& r : is_) amounts[r.colourant].second.push_back(r.amount);
  for (auto& [colourant, both] : amounts) {
    row[10] = colourant;
    row[11] = Amounts(std::move(both.first));
    row[12] = Amounts(std::move(both.second));
    Status added = rows_->Add(row);
    if (!added.ok()) return added;
  }
  return Status();
}

void ChangeTally::Finish(report::Changes* changes) {
  report::Changes& c = changes_;
  c.live_empty = rows_before_ == 0;
  if (c.live_empty) c.added_examples.clear();
  for (auto* examples : {&c.added_examples, &c.removed_examples, &c.changed_examples,
                         &c.empty_key.examples, &c.changed_listed}) {
    SortByKey(examples);
  }
  for (report::KindCount& kind : c.by_kind) SortByKey(&kind.examples);
  c.subtotals.clear();
  for (auto& [product_base, sub] : subtotals_) {
    sub.product = product_base.first;
    sub.base = product_base.second;
    c.subtotals.push_back(sub);
  }
  std::stable_sort(c.subtotals.begin(), c.subtotals.end(),
                   [](const auto& a, const auto& b) { return a.total() > b.total(); });
  changes->added = c.added;
  changes->removed = c.removed;
  changes->changed = c.changed;
  changes->unchanged = c.unchanged;
  changes->rows_without_id = c.rows_without_id;
  changes->rows_without_id_before = c.rows_without_id_before;
  changes->live_empty = c.live_empty;
  changes->added_examples = std::move(c.added_examples);
  changes->removed_examples = std::move(c.removed_examples);
  changes->changed_examples = std::move(c.changed_examples);
  changes->changed_listed = std::move(c.changed_listed);
  changes->by_kind = std::move(c.by_kind);
  changes->empty_key = std::move(c.empty_key);
  changes->subtotals = std::move(c.subtotals);
}

}  // namespace dosacor::compare
