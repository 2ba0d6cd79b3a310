#ifndef DOSACOR_INTERNALS_PUBLISH_OWNED_TABLES_H_
#define DOSACOR_INTERNALS_PUBLISH_OWNED_TABLES_H_

#include <string>
#include <string_view>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// Names in the run's database that the tool creates, renames into place, drops or locks: whatever
// sits there must be an InnoDB base table (or nothing). A view survives DROP TABLE and turns a
// rename into an error after the lock was taken; another engine ignores the row locks and
// transactions the run relies on.
struct OwnedTables {
  std::vector<std::string> names;     // exactly these
  std::vector<std::string> prefixes;  // any name that starts so
};

// Ok when every object of the run's database under one of `owned`'s names is an InnoDB base
// table. Otherwise, for the first such object by name, the error that names it and what to do:
//   "<name> é uma visão, mas o dosacor usa este nome para uma tabela sua: apague a visão (DROP
//    VIEW <name>) ou dê outro nome a ela e rode de novo; nada foi mudado"
//   "<name> é uma tabela <engine>, mas o dosacor usa este nome só para tabelas InnoDB: converta-a
//    (ALTER TABLE <name> ENGINE=InnoDB) ou apague-a e rode de novo; nada foi mudado"
//   "<name> é um objeto do tipo <type>, mas o dosacor usa este nome para uma tabela sua: apague-o
//    ou dê outro nome a ele e rode de novo; nada foi mudado"
// Changes nothing. A failure of the client aborts.
Status CheckOwnedTables(const Deadline& ctx, db::Handle& db, const OwnedTables& owned);

// CheckOwnedTables without the abort: the refusal's text (empty when all is well), or the client's
// error, for a caller whose failure must not end the run.
Result<std::string> ForeignOwnedTable(const Deadline& ctx, db::Handle& db,
                                      const OwnedTables& owned);

// `prefix` followed by 16 hexadecimal digits drawn from the system's random source: a table name
// of the run's own, that no one can create in advance to catch the run's rows.
std::string UnguessableName(std::string_view prefix);

// The InnoDB base tables of the run's database whose names start with `prefix`, but for `except`:
// what runs that ended without their clean-up left. A failure of the client aborts.
std::vector<std::string> LeftOverTables(const Deadline& ctx, db::Handle& db,
                                        std::string_view prefix, std::string_view except);

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_OWNED_TABLES_H_
