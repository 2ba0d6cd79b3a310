/*
 * Builds connection parameters for the multi-server test setups from environment variables.
 * Servers of one set share an account and differ by port, so each entry is a copy of the account
 * with its own port filled in.
 */
#include "testing/cluster.h"

#include <sstream>
#include <string>

#include "testing/subprocess.h"

namespace dosacor::testing {
namespace {

// The account and database shared by every server of a set whose variables start with `prefix`.
std::optional<db::Params> Account(const std::string& prefix) {
  auto host = Env((prefix + "_HOST").c_str());
  auto user = Env((prefix + "_USER").c_str());
  // Host and user are required; a missing password or database name becomes an empty string.
  if (!host || !user) return std::nullopt;
  db::Params params;
  params.host = *host;
  params.user = *user;
  params.password = Env((prefix + "_PASS").c_str()).value_or("");
  params.database = Env((prefix + "_NAME").c_str()).value_or("");
  return params;
}

}  // namespace

std::optional<std::vector<db::Params>> TestGaleraNodes() {
  std::optional<db::Params> account = Account("DOSACOR_TEST_GALERA");
  auto ports = Env("DOSACOR_TEST_GALERA_PORTS");
  if (!account || !ports) return std::nullopt;
  std::vector<db::Params> nodes;
  std::istringstream words(*ports);
  // Splits at any run of white space and keeps the order, so "3307 3308" gives two nodes.
  for (std::string port; words >> port;) {
    nodes.push_back(*account);
    nodes.back().port = port;
  }
  // A ports variable that holds just blanks counts as not configured.
  if (nodes.empty()) return std::nullopt;
  return nodes;
}

std::optional<ReplicaPair> TestReplicaPair() {
  std::optional<db::Params> account = Account("DOSACOR_TEST_REPLICA");
  auto primary = Env("DOSACOR_TEST_REPLICA_PRIMARY_PORT");
  auto replica = Env("DOSACOR_TEST_REPLICA_PORT");
  if (!account || !primary || !replica) return std::nullopt;
  ReplicaPair pair{*account, *account};
  pair.primary.port = *primary;
  pair.replica.port = *replica;
  return pair;
}


}  // namespace dosacor::testing
