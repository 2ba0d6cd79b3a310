#ifndef DOSACOR_INTERNALS_PUBLISH_DEFERRED_KEYS_H_
#define DOSACOR_INTERNALS_PUBLISH_DEFERRED_KEYS_H_

#include <string>
#include <vector>

#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::publish {

// The non-unique keys of a table, dropped while rows are loaded and added back in one statement
// afterwards: the server then sorts and builds each key once instead of updating it row by row.
// Keys are read from information_schema, so a key a user added is rebuilt too, in its own form
// (prefix lengths, descending parts, comment, ignored), and in the table's own order.
class DeferredKeys {
 public:
  // The non-unique keys of `table` in the current database; the client's error.
  static Result<DeferredKeys> Read(const Deadline& ctx, db::Handle& db, const std::string& table);

  bool empty() const { return keys_.empty(); }
  // "ALTER TABLE <table> DROP KEY `a`, DROP KEY `b`"; empty when there is no key.
  std::string DropStatement(const std::string& table) const;
  // "ALTER TABLE <table> ADD KEY `a` (...), ADD KEY `b` (...)"; empty when there is no key.
  std::string AddStatement(const std::string& table) const;

 private:
  struct Key {
    std::string name;
    std::string definition;  // everything after ADD
  };
  std::vector<Key> keys_;
};

}  // namespace dosacor::publish

#endif  // DOSACOR_INTERNALS_PUBLISH_DEFERRED_KEYS_H_
