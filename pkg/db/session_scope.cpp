#include "pkg/db/session_scope.h"

#include <algorithm>
#include <cctype>

#include "pkg/unicode/unicode.h"

namespace dosacor::db {
namespace {

std::string Assignments(const std::vector<Setting>& settings) {
  std::string text;
  for (const Setting& setting : settings) {
    text += (text.empty() ? "" : ", ") + setting.first + " = " + setting.second;
  }
  return "SET SESSION " + text;
}

// A value read back is pasted into a statement: only a plain number may be.
bool PlainNumber(const std::string& value) {
  return !value.empty() && std::all_of(value.begin(), value.end(),
                                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

Status WithSession(const Deadline& ctx, Handle& db, const std::vector<Setting>& settings,
                   const std::function<Status()>& run) {
  if (settings.empty()) return run();
  std::string current;
  for (const Setting& setting : settings) {
    current += (current.empty() ? "SELECT @@SESSION." : ", @@SESSION.") + setting.first;
  }
  Result<std::vector<Row>> read = db.QueryRows(ctx, current, 1);
  if (!read.ok()) return read.status();
  std::vector<Setting> before;
  for (size_t i = 0; i < settings.size(); ++i) {
    const Row* row = read.value().empty() ? nullptr : &read.value()[0];
    const std::string value = row != nullptr && i < row->size() ? (*row)[i].value_or("") : "";
    if (!PlainNumber(value)) {
      return Status::Error("resposta inesperada do servidor para @@" + settings[i].first + ": " +
                           unicode::Quote(value) + " não é um número");
    }
    before.emplace_back(settings[i].first, value);
  }
  const uint64_t connection = db.connection_serial();
  Status set = db.Exec(ctx, Assignments(settings));
  if (!set.ok()) return set;
  Status done = run();
  if (db.connection_serial() != connection) return done;
  Status restored = db.Exec(ctx, Assignments(before));
  return done.ok() ? restored : done;
}

}  // namespace dosacor::db
