#include "internals/compare/catalogue_fingerprint.h"

#include <algorithm>

namespace dosacor::loader {

void CatalogueFingerprint::Add(const std::string& id, const std::vector<FormulaRow>& rows) {
  if (rows.empty()) return;
  fields_.clear();
  for (const FormulaRow& row : rows) {
    // Unit separators between fields: no catalogue text holds one.
    std::string text = row.key.colour + '\x1F' + row.key.product + '\x1F' + row.key.base + '\x1F' +
                       row.key.capacity + '\x1F' + row.recipe.colourant + '\x1F' +
                       row.recipe.amount + '\x1F' + row.recipe.collection + '\x1F' +
                       row.recipe.colour_name + '\x1F' + row.recipe.package;
    fields_.push_back(std::move(text));
  }
  std::sort(fields_.begin(), fields_.end());
  std::string piece = id;
  piece += '\0';
  piece += std::to_string(rows.size());
  piece += '\0';
  for (const std::string& text : fields_) {
    piece += text;
    piece += '\x1E';
  }
  piece += '\n';
  hasher_.Update(piece);
}

Result<std::string> ReadCatalogueFingerprint(const Deadline& ctx, db::Handle& db,
                                             const std::string& table) {
  CatalogueFingerprint fingerprint;
  std::vector<FormulaRow> formula;
  Status read = db.QueryEach(
      ctx, "SET STATEMENT sort_buffer_size = 1073741824 FOR " + RowStatement(table),
      [&](db::Row&& row) {
        FormulaRow next;
        Status taken = RowOf(std::move(row), &next);
        if (!taken.ok()) return taken;
        if (!formula.empty() && formula.front().id != next.id) {
          fingerprint.Add(formula.front().id, formula);
          formula.clear();
        }
        formula.push_back(std::move(next));
        return Status();
      });
  if (!read.ok()) return read;
  if (!formula.empty()) fingerprint.Add(formula.front().id, formula);
  return fingerprint.Finish();
}

}  // namespace dosacor::loader
