#ifndef DOSACOR_INTERNALS_PUBLISH_RIGHTS_H_
#define DOSACOR_INTERNALS_PUBLISH_RIGHTS_H_

#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// The condition on information_schema's GRANTEE that keeps the account's own grants (an account
// that may read the grant tables sees everyone's): GRANTEE reads 'user'@'host'.
inline constexpr char kOwnGrants[] =
    "GRANTEE = CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', "
    "SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')";

// The rights a run needs on its database: CREATE, DROP, ALTER, INSERT, UPDATE and SELECT, and
// DELETE on a Galera node (to give back its claim). TRIGGER is the triggers' own check
// (TableTriggers::CheckRights), which names them.
std::vector<std::string> NeededRights(bool galera);

// Checks, before anything changes, that the account holds `needed` on the database, on the server
// or on the database itself, as information_schema shows the account its own grants. One that
// lacks some gives
//   a conta <user>@<host> não tem no banco <db> os direitos <missing>, de que o dosacor precisa;
//   conceda-os (GRANT <missing> ON <db>.* TO …) e tente de novo; nada foi mudado
// Where the grants cannot be told (the account has roles, whose rights the views list apart, or
// the server shows it none at all), nothing is refused here: the server's own refusal stands.
Status CheckRights(const Deadline& ctx, db::Handle& db, const std::vector<std::string>& needed);

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_RIGHTS_H_
