#include "internals/load/load_plan.h"

#include <algorithm>

namespace dosacor::load {
namespace {

// Below this a second connection costs more than it saves.
constexpr uint64_t kBytesPerConnection = 32ull << 20;
constexpr uint64_t kMostConnections = 4;

}  // namespace

unsigned WriteSetPieces(const publish::ServerRules& server, uint64_t bytes) {
  const uint64_t limit = server.galera ? server.max_write_set : 0;
  if (limit == 0) return 1;
  // A row takes more room in a write set than in the file: aim at a quarter of the limit.
  const uint64_t per_piece = std::max<uint64_t>(limit / 4, 1);
  return static_cast<unsigned>(std::max<uint64_t>(1, (bytes + per_piece - 1) / per_piece));
}

LoadPlan PlanFor(const publish::ServerRules& server, const PlanInput& file) {
  if (!file.file_ok) return {};
  LoadPlan plan;
  if (file.connections > 0) {
    plan.connections = file.connections;
  } else if (file.file_size / kBytesPerConnection >= 2) {
    plan.connections = static_cast<unsigned>(std::min<uint64_t>(
        {file.file_size / kBytesPerConnection, kMostConnections, server.processors}));
  }
  plan.parts = std::max(plan.connections, WriteSetPieces(server, file.file_size));
  return plan;
}

LoadPlan PlanFor(const publish::ServerRules& server, const openfile::File& file,
                 unsigned connections) {
  if (!file.ok()) return PlanFor(server, PlanInput{.file_ok = false});
  return PlanFor(server, PlanInput{.file_size = file.size(), .connections = connections});
}

unsigned SideBySide(const publish::ServerRules& server, unsigned connections) {
  if (server.galera) return 1;
  if (connections > 0) return connections;
  return static_cast<unsigned>(std::min<uint64_t>(kMostConnections, server.processors));
}

}  // namespace dosacor::load
