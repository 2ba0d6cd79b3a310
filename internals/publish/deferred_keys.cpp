#include "internals/publish/deferred_keys.h"

#include "pkg/sql/quote.h"

namespace dosacor::loader {
namespace {

std::string Text(const db::Row& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

}  // namespace

Result<DeferredKeys> DeferredKeys::Read(const Deadline& ctx, db::Handle& db,
                                        const std::string& table) {
  // Rows come in the table's key order, each key's parts in their order.
  Result<std::vector<db::Row>> rows = db.QueryRows(
      ctx,
      "SELECT INDEX_NAME, COLUMN_NAME, SUB_PART, COLLATION, INDEX_TYPE, INDEX_COMMENT, IGNORED "
      "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " +
          sql::Literal(table) + " AND NON_UNIQUE = 1");
  if (!rows.ok()) return rows.status();
  DeferredKeys keys;
  std::vector<std::string> parts;
  std::string tail;
  auto finish = [&] {
    if (keys.keys_.empty() || parts.empty()) return;
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ",") + part;
    keys.keys_.back().definition += " (" + joined + ")" + tail;
    parts.clear();
  };
  for (const db::Row& row : rows.value()) {
    const std::string name = Text(row, 0);
    if (keys.keys_.empty() || keys.keys_.back().name != name) {
      finish();
      const std::string type = Text(row, 4);
      const std::string kind = type == "FULLTEXT"  ? "FULLTEXT KEY "
                               : type == "SPATIAL" ? "SPATIAL KEY "
                                                   : "KEY ";
      keys.keys_.push_back({name, kind + sql::Identifier(name)});
      tail.clear();
      if (!Text(row, 5).empty()) tail += " COMMENT " + sql::Literal(Text(row, 5));
      if (Text(row, 6) == "YES") tail += " IGNORED";
    }
    std::string part = sql::Identifier(Text(row, 1));
    if (!Text(row, 2).empty()) part += "(" + Text(row, 2) + ")";
    if (Text(row, 3) == "D") part += " DESC";
    parts.push_back(part);
  }
  finish();
  return keys;
}

std::string DeferredKeys::DropStatement(const std::string& table) const {
  if (keys_.empty()) return "";
  std::string q = "ALTER TABLE " + table;
  for (size_t i = 0; i < keys_.size(); ++i) {
    q += std::string(i == 0 ? " " : ", ") + "DROP KEY " + sql::Identifier(keys_[i].name);
  }
  return q;
}

std::string DeferredKeys::AddStatement(const std::string& table) const {
  if (keys_.empty()) return "";
  std::string q = "ALTER TABLE " + table;
  for (size_t i = 0; i < keys_.size(); ++i) {
    q += std::string(i == 0 ? " " : ", ") + "ADD " + keys_[i].definition;
  }
  return q;
}

}  // namespace dosacor::loader
