#include "internals/load/load_plan.h"

#include <algorithm>
#include <cstdlib>

#include "internals/publish/server_rules.h"

namespace dosacor::loader {
namespace {

// Below this a second connection costs more than it saves.
constexpr uint64_t kBytesPerConnection = 32ull << 20;
constexpr uint64_t kMostConnections = 4;

uint64_t server_processors = 0;  // asked once per run

// The server's processors (@@thread_pool_size, which the server sets from them), asked once per
// run; 1 when it cannot tell.
uint64_t ServerProcessors(const Deadline& ctx, db::Handle& db) {
  if (server_processors == 0) {
    Result<std::optional<std::string>> processors = db.QueryValue(ctx, "SELECT @@thread_pool_size");
    server_processors =
        processors.ok() ? std::max(1, std::atoi(processors.value().value_or("1").c_str())) : 1;
  }
  return server_processors;
}

}  // namespace

unsigned WriteSetPieces(const Deadline& ctx, db::Handle& db, uint64_t bytes) {
  const uint64_t limit = RulesOf(ctx, db).max_write_set;
  if (limit == 0) return 1;
  // A row takes more room in a write set than in the file: aim at a quarter of the limit.
  const uint64_t per_piece = std::max<uint64_t>(limit / 4, 1);
  return static_cast<unsigned>(std::max<uint64_t>(1, (bytes + per_piece - 1) / per_piece));
}

LoadPlan PlanFor(const Deadline& ctx, db::Handle& db, const openfile::File& file,
                 unsigned connections) {
  if (!file.ok()) return {};
  const uint64_t size = file.size();
  LoadPlan plan;
  if (connections > 0) {
    plan.connections = connections;
  } else if (size / kBytesPerConnection >= 2) {
    plan.connections = static_cast<unsigned>(std::min<uint64_t>(
        {size / kBytesPerConnection, kMostConnections, ServerProcessors(ctx, db)}));
  }
  plan.parts = std::max(plan.connections, WriteSetPieces(ctx, db, size));
  return plan;
}

unsigned SideBySide(const Deadline& ctx, db::Handle& db, unsigned connections) {
  if (RulesOf(ctx, db).galera) return 1;
  if (connections > 0) return connections;
  return static_cast<unsigned>(std::min<uint64_t>(kMostConnections, ServerProcessors(ctx, db)));
}

}  // namespace dosacor::loader
