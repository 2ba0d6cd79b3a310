#include "internals/loader/loader.h"

#include <array>
#include <functional>
#include <utility>

#include "internals/loader/coral.h"
#include "internals/loader/iquine.h"
#include "internals/loader/suvinil.h"
#include "internals/loader/sw.h"
#include "pkg/logging/logging.h"
#include "pkg/unicode/unicode.h"

namespace dosacor::loader {
namespace {

template <typename Kind>
std::unique_ptr<Loader> Make() {
  return std::make_unique<Kind>();
}

using Factory = std::unique_ptr<Loader> (*)();

constexpr std::array<std::pair<std::string_view, Factory>, 7> kMachines = {{
    {"iquine", Make<iquineLoader>},
    {"coral", Make<coralLoader>},
    {"sw", Make<swLoader>},
    {"sherwin", Make<swLoader>},
    {"sherwilliams", Make<swLoader>},
    {"sherwin-williams", Make<swLoader>},
    {"suvinil", Make<suvinilLoader>},
}};

}  // namespace

std::string Lookup(const Paths& paths, const std::string& key) {
  auto it = paths.find(key);
  return it == paths.end() ? std::string() : it->second;
}

Status RequireInput(const Paths& paths, const std::string& key, std::string_view message) {
  if (Lookup(paths, key).empty()) return Status::Error(std::string(message));
  return Status();
}

Result<std::unique_ptr<Loader>> Get(std::string_view machine) {
  std::string folded = unicode::SimpleLower(machine);
  for (const auto& [name, make] : kMachines) {
    if (folded == name) return make();
  }
  return Status::Error("maquina desconhecida: " + std::string(machine));
}

void MustExec(const Deadline& ctx, db::Handle& db, std::string_view q) {
  Status status = db.Exec(ctx, q);
  if (!status.ok()) logging::Abort(status.message());
}

// Only what would end or bend the server's double-quoted string is escaped; every other byte,
// whatever its encoding, reaches the server unchanged, so the file it asks back for is exactly
// `path` and the guard of the client can compare names byte for byte.
std::string PathLiteral(std::string_view path) {
  std::string literal = "\"";
  literal.reserve(path.size() + 2);
  for (char c : path) {
    switch (c) {
      case '\\':
        literal += "\\\\";
        break;
      case '"':
        literal += "\\\"";
        break;
      case '\0':
        literal += "\\0";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\x1a':
        literal += "\\Z";
        break;
      default:
        literal += c;
    }
  }
  return literal + "\"";
}

}  // namespace dosacor::loader
