#include "internals/publish/deferred_keys.h"

#include "pkg/sql/quote.h"

namespace dosacor::publish {
namespace {

std::string Text(const db::Row& row, size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

}  // namespace

Result<DeferredKeys> DeferredKeys::Read(const Deadline& ctx, db::Handle& db,
                                        const std::string& table) {
  const db::Dialect& server = db.dialect();
  // SHOW INDEX lists the keys in the table's order on both servers (information_schema does not
  // on MySQL), each key's parts in their order. Its columns: Table, Non_unique, Key_name,
  // Seq_in_index, Column_name, Collation, Cardinality, Sub_part, Packed, Null, Index_type,
  // Comment, Index_comment, then MariaDB's Ignored or MySQL's Visible and Expression.
  Result<std::vector<db::Row>> read =
      db.QueryRows(ctx, "SHOW INDEX FROM " + sql::Identifier(table));
  if (!read.ok()) return read.status();
  std::vector<db::Row> rows;
  for (db::Row& row : read.value()) {
    if (Text(row, 1) != "1") continue;
    rows.push_back(
        {row.size() > 2 ? row[2] : std::nullopt, row.size() > 4 ? row[4] : std::nullopt,
         row.size() > 7 ? row[7] : std::nullopt, row.size() > 5 ? row[5] : std::nullopt,
         row.size() > 10 ? row[10] : std::nullopt, row.size() > 12 ? row[12] : std::nullopt,
         row.size() > 13 ? row[13] : std::nullopt, row.size() > 14 ? row[14] : std::nullopt});
  }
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
  for (const db::Row& row : rows) {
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
      if (Text(row, 6) == server.hidden_key_value_shown()) {
        tail += " " + std::string(server.hidden_key_attribute());
      }
    }
    // A functional key part (MySQL) has an expression instead of a column.
    std::string part =
        row.size() > 1 && row[1] ? sql::Identifier(Text(row, 1)) : "(" + Text(row, 7) + ")";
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

}  // namespace dosacor::publish
