/*
 * Compares the rights a run needs with those information_schema lists for the account, so that a
 * shortfall ends in one error naming every missing right. The check goes in steps that can each
 * end it: the roles, the grants, the comparison, then the account's name for the message. It only
 * issues SELECTs, and a failed one comes back as the client's own error.
 */
#include "internals/publish/rights.h"

#include <set>

#include "pkg/db/answer.h"

namespace dosacor::publish {

std::vector<std::string> NeededRights(bool galera) {
  std::vector<std::string> rights = {"CREATE", "DROP", "ALTER", "INSERT", "UPDATE", "SELECT"};
  if (galera) rights.push_back("DELETE");
  return rights;
}

Status CheckRights(const Deadline& ctx, db::Handle& db, const std::vector<std::string>& needed) {
  Result<std::optional<std::string>> roles =
      db.QueryValue(ctx, "SELECT COUNT(*) FROM information_schema.APPLICABLE_ROLES");
  if (!roles.ok()) return roles.status();
  Result<uint64_t> role_count = db::WholeNumber(roles.value(), "os papéis da conta");
  if (!role_count.ok()) return role_count.status();
  if (role_count.value() > 0) return Status();
  // TABLE_SCHEMA is the pattern of the LIKE because a grant may name databases with wildcards: one
  // on shop% covers shop_a. UNION merges server-wide and database grants, since either kind is
  // enough.
  Result<std::vector<db::Row>> rows = db.QueryRows(
      ctx, std::string("SELECT PRIVILEGE_TYPE FROM information_schema.USER_PRIVILEGES WHERE ") +
               kOwnGrants +
               " UNION SELECT PRIVILEGE_TYPE FROM information_schema.SCHEMA_PRIVILEGES WHERE " +
               kOwnGrants + " AND DATABASE() LIKE TABLE_SCHEMA");
  if (!rows.ok()) return rows.status();
  std::set<std::string> held;
  for (const db::Row& row : rows.value()) {
    if (!row.empty() && row[0]) held.insert(*row[0]);
  }
  // Only USAGE, or nothing at all: the server tells no grant here, so nothing is judged.
  held.erase("USAGE");
  if (held.empty()) return Status();
  std::string missing;
  // With SELECT and INSERT held off Galera, this gives "CREATE, DROP, ALTER, UPDATE", in the order
  // of `needed`.
  for (const std::string& right : needed) {
    if (held.count(right) == 0) missing += (missing.empty() ? "" : ", ") + right;
  }
  if (missing.empty()) return Status();
  Result<std::vector<db::Row>> who = db.QueryRows(ctx, "SELECT CURRENT_USER(), DATABASE()", 1);
  if (!who.ok()) return who.status();
  const db::Row row = who.value().empty() ? db::Row{} : who.value()[0];
  const std::string account = row.size() > 0 ? row[0].value_or("") : "";
  const std::string database = row.size() > 1 ? row[1].value_or("") : "";
  return Status::Error("a conta " + account + " não tem no banco " + database + " os direitos " +
                       missing + ", de que o dosacor precisa; conceda-os (GRANT " + missing +
                       " ON " + database + ".* TO …) e tente de novo; nada foi mudado");
}

}  // namespace dosacor::publish
