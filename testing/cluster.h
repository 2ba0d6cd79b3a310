#ifndef DOSACOR_TESTING_CLUSTER_H_
#define DOSACOR_TESTING_CLUSTER_H_

#include <optional>
#include <vector>

#include "pkg/db/db.h"

namespace dosacor::testing {

// The Galera cluster of `scripts/test-cluster start DIR`: one entry per node, in order, from
// DOSACOR_TEST_GALERA_HOST, _PORTS (the nodes' client ports, separated by spaces), _USER, _PASS and
// _NAME. nullopt when they are not set (tests then skip).
std::optional<std::vector<db::Params>> TestGaleraNodes();

// The primary and its read-only replica of `scripts/test-cluster start-replica DIR`, from
// DOSACOR_TEST_REPLICA_HOST, _PRIMARY_PORT, _PORT, _USER, _PASS and _NAME. The account may write on
// the primary only.
struct ReplicaPair {
  db::Params primary;
  db::Params replica;
};
std::optional<ReplicaPair> TestReplicaPair();

}  // namespace dosacor::testing

#endif  // DOSACOR_TESTING_CLUSTER_H_
