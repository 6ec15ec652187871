/*
 * Finds out whether the fleet's tables lie on a cluster and which shards its node cannot reach.
 * PrepareFleetQueries ties the steps together: FleetCluster reads the cluster's name from the
 * engine of tarnreport.runs, UnavailableShards probes the replicas, and then the client is set to
 * skip silent shards. On a single server it stops after the first step and leaves the client
 * unchanged.
 */
#include "fleet/cluster_shards.h"

#include "fleet/tab_separated_rows.h"

namespace tarn::tool {

bool FleetCluster(ClickHouseClient &client, std::string &cluster, std::string &error) {
    std::string answer;
    if (!client.Execute("SELECT engine, engine_full FROM system.tables WHERE database = "
                        "'tarnreport' AND name = 'runs' FORMAT TabSeparated",
                        &answer)) {
        error = client.Error();
        return false;
    }
    cluster.clear();
    const auto rows = ParseTabSeparated(answer);
    // A missing table or another engine is no error: the cluster stays empty, which stands for a
    // single server.
    if (rows.empty() || rows[0].size() < 2 || rows[0][0] != "Distributed")
        return true;
    // Distributed('fleet', 'tarnreport', 'runs_local', cityHash64(server))
    const std::string &full = rows[0][1];
    // The cluster's name is the first quoted argument, so the text between the first two quotes is
    // taken: fleet in the example above.
    const size_t open = full.find('\'');
    const size_t close = open == std::string::npos ? open : full.find('\'', open + 1);
    if (close == std::string::npos) {
        error = "the cluster of tarnreport.runs cannot be read from " + full;
        return false;
    }
    cluster = full.substr(open + 1, close - open - 1);
    return true;
}

bool UnavailableShards(ClickHouseClient &client, const std::string &cluster,
                       std::vector<std::string> &shards, std::string &error) {
    std::string answer;
    if (!client.Execute("SELECT shard_num, host_name, port FROM system.clusters WHERE cluster = " +
                            QuoteLiteral(cluster) +
                            " ORDER BY shard_num, replica_num "
                            "FORMAT TabSeparated",
                        &answer)) {
        error = client.Error();
        return false;
    }
    std::string shard;
    bool reached = true;
    std::string where;
    // Closes the shard gathered so far. Before the first row shard is empty, so nothing is added
    // then.
    const auto finishShard = [&] {
        if (!shard.empty() && !reached)
            shards.push_back("shard " + shard + " (" + where + ")");
    };
    // The query orders by shard, so the replicas of a shard come in adjacent rows and a changed
    // number means that the previous shard is complete.
    for (const auto &row : ParseTabSeparated(answer)) {
        if (row.size() != 3)
            continue;
        if (row[0] != shard) {
            finishShard();
            shard = row[0];
            reached = false;
            where.clear();
        }
        const std::string address = row[1] + ":" + row[2];
        where += (where.empty() ? "" : ", ") + address;
        std::string one;
        // A shard is there when one of its replicas answers.
        reached = reached || client.Execute("SELECT count() FROM remote(" + QuoteLiteral(address) +
                                                ", system.one) FORMAT TabSeparated",
                                            &one);
    }
    // No row follows the last shard to close it.
    finishShard();
    return true;
}

bool PrepareFleetQueries(ClickHouseClient &client, std::vector<std::string> &shards,
                         std::string &error) {
    std::string cluster;
    if (!FleetCluster(client, cluster, error))
        return false;
    if (cluster.empty())
        return true;
    if (!UnavailableShards(client, cluster, shards, error))
        return false;
    // Set even when all shards answered, so a shard that goes away later does not fail the queries
    // that follow.
    client.AddSetting("skip_unavailable_shards", "1");
    return true;
}

}  // namespace tarn::tool
