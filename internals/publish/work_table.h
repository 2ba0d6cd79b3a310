#ifndef DOSACOR_INTERNALS_PUBLISH_WORK_TABLE_H_
#define DOSACOR_INTERNALS_PUBLISH_WORK_TABLE_H_

#include <string>
#include <string_view>

#include "internals/publish/deferred_keys.h"
#include "internals/publish/server_rules.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"

namespace dosacor::publish {

// The creation statement of a brand formula table named `table`: "CREATE TABLE IF NOT EXISTS
// <table> (" the ten columns, the three keys, ") ENGINE=InnoDB DEFAULT CHARSET=latin1;". An
// existing table of that name is left as it is.
std::string CreateFormulaTable(std::string_view table);

// The table a run fills with its new catalogue, "<table>_carga_<16 hexadecimal digits>": a name
// of this run's own, so that the table the swap renames into place is the one this run created
// and filled, whatever another run did meanwhile. It is made without the table's non-unique keys,
// which AddKeys puts back once it is filled. Statements that must succeed abort the run.
class IncomingTable {
 public:
  // For the brand table `table`.
  explicit IncomingTable(std::string table);

  const std::string& name() const { return work_; }
  // Whether Prepare made it, so that it exists until the swap or the run's end.
  bool prepared() const { return prepared_; }

  // Drops the work tables other runs left ("<table>_carga" and "<table>_carga_…") and
  // "<table>_descarte", and creates an empty work table with "CREATE TABLE <work> LIKE <table>",
  // so it has whatever layout the table has, less its non-unique keys, in the form a server that
  // asks `rules` accepts. The table must exist. Can be called again to start the work table over.
  void Prepare(const Deadline& ctx, db::Handle& db, const ServerRules& rules);

  // Drops what Prepare drops, without creating a work table: for a run that holds the brand but
  // loads nothing.
  void DropLeftOvers(const Deadline& ctx, db::Handle& db);

  // Adds back the keys the work table was made without.
  void AddKeys(const Deadline& ctx, db::Handle& db);

  // Has the server read the work table's statistics, so that the stores' first queries on the new
  // catalogue plan on its own.
  void Analyze(const Deadline& ctx, db::Handle& db);

 private:
  std::string table_, work_;
  DeferredKeys keys_;  // dropped from the work table while it is filled
  bool prepared_ = false;
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_WORK_TABLE_H_
