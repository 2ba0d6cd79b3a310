#include "internals/publish/triggers.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "internals/publish/rights.h"
#include "pkg/db/answer.h"
#include "pkg/sql/quote.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::publish {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(30);

// Server-made names of a character set, collation or sql_mode: nothing that needs quoting.
bool PlainWord(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ',';
  });
}

std::string QuotedList(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + unicode::Quote(name);
  return list;
}

}  // namespace

Result<TableTriggers> TableTriggers::Read(const Deadline& ctx, db::Handle& db,
                                          const std::string& table) {
  // Without the TRIGGER right the server still lists a table's triggers, but hides their
  // statements and definers.
  Result<std::vector<db::Row>> listed =
      db.QueryRows(ctx,
                   "SELECT TRIGGER_NAME, ACTION_STATEMENT IS NULL, DEFINER <=> CURRENT_USER(),\n"
                   "  CHARACTER_SET_CLIENT, COLLATION_CONNECTION, SQL_MODE\n"
                   "FROM information_schema.TRIGGERS\n"
                   "WHERE TRIGGER_SCHEMA = DATABASE() AND EVENT_OBJECT_TABLE = '" +
                       table +
                       "'\nORDER BY CAST(EVENT_MANIPULATION AS CHAR), CAST(ACTION_TIMING AS CHAR), "
                       "ACTION_ORDER");
  if (!listed.ok()) return listed.status();
  TableTriggers found(table);
  if (listed.value().empty()) return found;
  std::unique_ptr<db::Handle> own = db.Sibling(kConnectTimeout);
  for (const db::Row& row : listed.value()) {
    Status shaped = db::Columns(row, 6, "os gatilhos de " + table);
    if (!shaped.ok()) return shaped;
    const std::string name = row.at(0).value_or("");
    if (row.at(1) == "1") {
      found.hidden_.push_back(name);
      continue;
    }
    if (row.at(2) != "1") found.other_definers_.push_back(name);
    Trigger trigger{name, "", row.at(5).value_or(""), row.at(3).value_or(""),
                    row.at(4).value_or("")};
    if (!PlainWord(trigger.charset) || !PlainWord(trigger.collation) ||
        (!trigger.sql_mode.empty() && !PlainWord(trigger.sql_mode))) {
      return Status::Error("o gatilho " + unicode::Quote(name) + " de " + table +
                           " tem um modo ou conjunto de caracteres inesperado");
    }
    // The statement in the character set it was written in, so that creating it again under
    // that same set gives the very same trigger.
    Status set = own->Exec(ctx, "SET character_set_results = " + trigger.charset);
    if (!set.ok()) return set;
    Result<std::vector<db::Row>> shown =
        own->QueryRows(ctx, "SHOW CREATE TRIGGER " + sql::Identifier(name));
    if (!shown.ok()) return shown.status();
    if (shown.value().empty() || shown.value()[0].size() < 3 || !shown.value()[0][2]) {
      found.hidden_.push_back(name);
      continue;
    }
    trigger.statement = *shown.value()[0].at(2);
    found.triggers_.push_back(std::move(trigger));
  }
  return found;
}

std::vector<std::string> TableTriggers::names() const {
  std::vector<std::string> names;
  for (const Trigger& t : triggers_) names.push_back(t.name);
  return names;
}

namespace {

// Whether the account has the TRIGGER right on `table`: on the server, the database or the
// table.
Result<bool> MayHandleTriggers(const Deadline& ctx, db::Handle& db, const std::string& table) {
  const std::string mine = std::string(" WHERE ") + kOwnGrants + " AND PRIVILEGE_TYPE = 'TRIGGER'";
  Result<std::optional<std::string>> count = db.QueryValue(
      ctx, "SELECT (SELECT COUNT(*) FROM information_schema.USER_PRIVILEGES" + mine +
               ") + (SELECT COUNT(*) FROM information_schema.SCHEMA_PRIVILEGES" + mine +
               " AND DATABASE() LIKE TABLE_SCHEMA) + (SELECT COUNT(*) FROM "
               "information_schema.TABLE_PRIVILEGES" +
               mine + " AND TABLE_SCHEMA = DATABASE() AND TABLE_NAME = " + sql::Literal(table) +
               ")");
  if (!count.ok()) return count.status();
  Result<uint64_t> number = db::WholeNumber(count.value(), "os direitos da conta");
  if (!number.ok()) return number.status();
  return number.value() > 0;
}

}  // namespace

Status TableTriggers::CheckRights(const Deadline& ctx, db::Handle& db) const {
  // A server that hides the triggers themselves from an account without the right would let the
  // swap lose them unseen: there the right is needed whether or not the table has any.
  if (db.dialect().hides_triggers()) {
    Result<bool> may = MayHandleTriggers(ctx, db, table_);
    if (!may.ok()) return may.status();
    if (!may.value()) {
      return Status::Error("a conta não tem o direito TRIGGER na tabela " + table_ +
                           ": sem ele o MySQL não mostra os gatilhos da tabela, que a troca "
                           "perderia; conceda-o (GRANT TRIGGER) e tente de novo; nada foi mudado");
    }
  }
  if (!hidden_.empty()) {
    return Status::Error("a conta não tem o direito TRIGGER na tabela " + table_ +
                         ", que tem os gatilhos " + QuotedList(hidden_) +
                         ": sem ele a troca os perderia; conceda-o (GRANT TRIGGER) e tente de "
                         "novo; nada foi mudado");
  }
  if (other_definers_.empty()) return Status();
  // Each group names the rights any one of which serves; the account needs one of every group.
  const db::Dialect& server = db.dialect();
  for (std::string_view group : server.set_definer_rights()) {
    Result<std::optional<std::string>> may = db.QueryValue(
        ctx, "SELECT COUNT(*) FROM information_schema.USER_PRIVILEGES WHERE " +
                 std::string(kOwnGrants) + " AND PRIVILEGE_TYPE IN (" + std::string(group) + ")");
    if (!may.ok()) return may.status();
    Result<uint64_t> count = db::WholeNumber(may.value(), "os direitos da conta");
    if (!count.ok()) return count.status();
    if (count.value() > 0) continue;
    return Status::Error("a conta não tem " + std::string(server.set_definer_rights_named()) +
                         ", sem o qual não pode recriar com o definidor deles os gatilhos " +
                         QuotedList(other_definers_) + " da tabela " + table_ +
                         "; conceda-o e tente de novo; nada foi mudado");
  }
  return Status();
}

Status TableTriggers::MoveBack(const Deadline& ctx, db::Handle& run, MetadataWait& wait) const {
  if (triggers_.empty()) return Status();
  // Each trigger's settings go into this connection's session, never into the run's.
  std::unique_ptr<db::Handle> own = run.Sibling(kConnectTimeout);
  db::Handle& db = *own;
  // The server keeps no FOLLOWS or PRECEDES clause in a trigger's statement: created again in
  // their order of firing, each goes last, which gives every one its former place.
  for (const Trigger& trigger : triggers_) {
    const Trigger* t = &trigger;
    Status dropped = db.Exec(ctx, "SET NAMES utf8mb4");
    if (dropped.ok()) dropped = db.Exec(ctx, "DROP TRIGGER IF EXISTS " + sql::Identifier(t->name));
    if (!dropped.ok()) return dropped;
    Status set = db.Exec(ctx, "SET SESSION sql_mode = '" + t->sql_mode +
                                  "', character_set_client = " + t->charset +
                                  ", collation_connection = " + t->collation);
    if (!set.ok()) return set;
    Status created = wait.Run(ctx, db, t->statement, /*unbounded=*/true);
    if (!created.ok()) return created;
  }
  return Status();
}

}  // namespace dosacor::publish
