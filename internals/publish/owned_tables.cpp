#include "internals/publish/owned_tables.h"

#include <cstdint>
#include <cstdio>
#include <random>

#include "pkg/logging/logging.h"
#include "pkg/sql/quote.h"

namespace dosacor::publish {
namespace {

// The condition on information_schema.TABLES that picks the names of `owned`.
std::string Under(const OwnedTables& owned) {
  std::string condition;
  for (const std::string& name : owned.names) {
    condition +=
        (condition.empty() ? "" : " OR ") + std::string("TABLE_NAME = ") + sql::Literal(name);
  }
  for (const std::string& prefix : owned.prefixes) {
    condition += (condition.empty() ? "" : " OR ") + std::string("TABLE_NAME LIKE ") +
                 sql::Literal(sql::LikeExactly(prefix) + "%");
  }
  return condition;
}

std::string Refusal(const std::string& name, const std::string& type, const std::string& engine) {
  if (type == "VIEW") {
    return name +
           " é uma visão, mas o dosacor usa este nome para uma tabela sua: apague a visão (DROP "
           "VIEW " +
           name + ") ou dê outro nome a ela e rode de novo; nada foi mudado";
  }
  if (type == "BASE TABLE") {
    return name + " é uma tabela " + engine +
           ", mas o dosacor usa este nome só para tabelas InnoDB: converta-a (ALTER TABLE " + name +
           " ENGINE=InnoDB) ou apague-a e rode de novo; nada foi mudado";
  }
  return name + " é um objeto do tipo " + type +
         ", mas o dosacor usa este nome para uma tabela sua: apague-o ou dê outro nome a ele e "
         "rode de novo; nada foi mudado";
}

}  // namespace

Result<std::string> ForeignOwnedTable(const Deadline& ctx, db::Handle& db,
                                      const OwnedTables& owned) {
  const std::string under = Under(owned);
  if (under.empty()) return std::string();
  Result<std::vector<db::Row>> found = db.QueryRows(
      ctx,
      "SELECT TABLE_NAME, TABLE_TYPE, ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
      "DATABASE() AND (" +
          under +
          ") AND NOT (TABLE_TYPE = 'BASE TABLE' AND ENGINE <=> 'InnoDB') ORDER BY TABLE_NAME "
          "LIMIT 1");
  if (!found.ok()) return found.status();
  if (found.value().empty()) return std::string();
  const db::Row& row = found.value().front();
  if (row.size() < 3) return Status::Error("information_schema.TABLES: resposta incompleta");
  return Refusal(row[0].value_or(""), row[1].value_or(""), row[2].value_or("sem motor"));
}

Status CheckOwnedTables(const Deadline& ctx, db::Handle& db, const OwnedTables& owned) {
  Result<std::string> foreign = ForeignOwnedTable(ctx, db, owned);
  if (!foreign.ok()) logging::Abort(foreign.status());
  return foreign.value().empty() ? Status() : Status::Input(foreign.value());
}

std::string UnguessableName(std::string_view prefix) {
  std::random_device random;
  const uint64_t code = (uint64_t{random()} << 32) | random();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(code));
  return std::string(prefix) + hex;
}

std::vector<std::string> LeftOverTables(const Deadline& ctx, db::Handle& db,
                                        std::string_view prefix, std::string_view except) {
  Result<std::vector<db::Row>> left = db.QueryRows(
      ctx,
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_TYPE = 'BASE TABLE' AND ENGINE = 'InnoDB' AND TABLE_NAME LIKE " +
          sql::Literal(sql::LikeExactly(prefix) + "%"));
  if (!left.ok()) logging::Abort(left.status());
  std::vector<std::string> tables;
  for (const db::Row& row : left.value()) {
    if (row.empty() || !row[0]) continue;
    if (*row[0] != except) tables.push_back(*row[0]);
  }
  return tables;
}

}  // namespace dosacor::publish
