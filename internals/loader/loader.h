#ifndef DOSACOR_INTERNALS_LOADER_LOADER_H_
#define DOSACOR_INTERNALS_LOADER_LOADER_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internals/loader/options.h"
#include "pkg/db/db.h"
#include "pkg/deadline/deadline.h"
#include "pkg/status/status.h"

namespace dosacor::loader {

// The inputs map: "arquivo" names a brand's file, "pasta" the Coral folder; other keys are
// carried and ignored. Loaders only read it.
using Paths = std::map<std::string, std::string>;

// The value under `key`, or the empty text when the key is absent.
std::string Lookup(const Paths& paths, const std::string& key);

// Ok when `key` holds a non-empty value in `paths`, whatever it is; else the error `message`.
Status RequireInput(const Paths& paths, const std::string& key, std::string_view message);

// What every brand loader offers. Kinds hold no data: each operation depends on its arguments.
class Loader {
 public:
  virtual ~Loader() = default;

  // Creates the brand's tables when missing and replaces their rows with the brand's files named
  // in `paths`, on `db` under `ctx`, as `options` say. Returns the errors its brand returns; the
  // others abort the run through MustExec.
  virtual Status LoadToStaging(const Deadline& ctx, db::Handle& db, const Paths& paths,
                               const RunOptions& options) = 0;

  // The brand word: "coral", "iquine", "suvinil" or "sw"; its table is "dosacor_<word>".
  virtual std::string MachineID() const = 0;

  // The brand as the messages name it: "Coral", "Iquine", "Suvinil" or "Sherwin-Williams".
  virtual std::string BrandName() const = 0;

  // Creates the brand's tables when missing and empties them.
  virtual Status ResetTables(const Deadline& ctx, db::Handle& db) = 0;

  // Ok when the brand's key in `paths` holds a non-empty value; touches neither disk nor database.
  virtual Status ValidateInputs(const Paths& paths) const = 0;
};

// The loader for a machine name as typed, compared after Unicode simple lower-casing with iquine,
// coral, suvinil, sw, sherwin, sherwilliams and sherwin-williams. Otherwise the error
// "maquina desconhecida: <machine as typed>".
Result<std::unique_ptr<Loader>> Get(std::string_view machine);

// Runs `q` on `db` under `ctx`, ignoring what it reports; a failure aborts the run with the
// client's error text.
void MustExec(const Deadline& ctx, db::Handle& db, std::string_view q);

// `path` as a double-quoted string literal of the server's default SQL mode: backslash, double
// quote, NUL, line feed, carriage return and Ctrl-Z are escaped, every other byte is written as it
// is, so that the server asks for exactly the bytes of `path`, whatever their encoding.
std::string PathLiteral(std::string_view path);

}  // namespace dosacor::loader

#endif  // DOSACOR_INTERNALS_LOADER_LOADER_H_
