// The ClickHouse cluster behind the fleet's tables, and which of its shards do not answer: a
// query over the cluster skips those (skip_unavailable_shards) and says which were left out.
#ifndef TARN_TOOL_CLUSTER_SHARDS_H
#define TARN_TOOL_CLUSTER_SHARDS_H

#include <string>
#include <vector>

#include "fleet/clickhouse_client.h"

namespace tarn::tool {

// The cluster the node's entry tables are Distributed over; "" on a single server.
[[nodiscard]] bool FleetCluster(ClickHouseClient &client, std::string &cluster, std::string &error);

// The shards of the cluster that the node cannot reach, as "shard 2 (ch2.example:9000)".
[[nodiscard]] bool UnavailableShards(ClickHouseClient &client, const std::string &cluster,
                                     std::vector<std::string> &shards, std::string &error);

// Prepares the client for queries over the fleet's tables: on a cluster, later queries skip
// the shards that do not answer, which shards receives. False with error set when the node
// cannot be asked.
[[nodiscard]] bool PrepareFleetQueries(ClickHouseClient &client, std::vector<std::string> &shards,
                                       std::string &error);

}  // namespace tarn::tool

#endif
