#ifndef DOSACOR_INTERNALS_LOAD_LOAD_PLAN_H_
#define DOSACOR_INTERNALS_LOAD_LOAD_PLAN_H_

#include <cstdint>

#include "internals/publish/server_rules.h"
#include "pkg/openfile/openfile.h"

namespace dosacor::load {

// How a file is loaded: cut into `parts`, which `connections` connections load side by side, one
// part at a time each, every part its own transaction.
struct LoadPlan {
  unsigned parts = 1;
  unsigned connections = 1;
  bool operator==(const LoadPlan&) const = default;
};

// What the plan of one file depends on besides the server.
struct PlanInput {
  bool file_ok = true;  // a file that is not ok is not loaded at all
  uint64_t file_size = 0;
  unsigned connections = 0;  // as asked for; 0 lets the tool choose
};

// The plan for `file` on `server`: `connections` when set, or else one per 32 MiB, at most 4 and
// at most the server's processors; parts as many as connections, and on a Galera node enough that
// no part's rows come near the largest write set the cluster replicates (WriteSetPieces). One of
// each for a file that is not ok.
LoadPlan PlanFor(const publish::ServerRules& server, const PlanInput& file);

// The plan for the open `file`, from its state and size.
LoadPlan PlanFor(const publish::ServerRules& server, const openfile::File& file,
                 unsigned connections);

// How many connections take a run's many small statements side by side (Coral's files and its
// forming): `connections` when set (not 0), or else the server's processors, at most 4; 1 on a
// Galera node, where every statement is replicated in turn anyway.
unsigned SideBySide(const publish::ServerRules& server, unsigned connections);

// How many pieces a statement over `bytes` of staged lines is split into on a Galera node so that
// each piece's write set stays well below the cluster's limit; 1 elsewhere.
unsigned WriteSetPieces(const publish::ServerRules& server, uint64_t bytes);

}  // namespace dosacor::load

#endif  // DOSACOR_INTERNALS_LOAD_LOAD_PLAN_H_
