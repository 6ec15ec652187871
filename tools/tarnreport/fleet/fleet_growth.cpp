/*
 * Reads from the fleet's ClickHouse server how the shares and owners of one server and profile
 * grew. ReadFleetGrowth prepares the client, then runs ReadGrowth twice, over shares and over
 * share_usage, each time wrapping the subquery of RunBytes, which sums the bytes per run. The
 * export still pending is named by its id, so a run can show its own growth before it is
 * published. The section returned holds either both lists or an error.
 */
#include "fleet/fleet_growth.h"

#include <cstdlib>

#include "fleet/clickhouse_client.h"
#include "fleet/cluster_shards.h"
#include "fleet/tab_separated_rows.h"

namespace tarn::tool {

namespace {

// The bytes of each share (or owner) in every run of the server's profile that the fleet shows,
// and in the export pendingExport, the run being made, which it does not show yet.
std::string RunBytes(const std::string &table, const std::string &key, const std::string &server,
                     const std::string &profile, uint64_t pendingExport) {
    // table and key go into the SQL unquoted, so they must be fixed names as ReadFleetGrowth
    // passes them; server and profile are quoted. The sum folds the several rows a key may have in
    // one run into one figure. The OR is bracketed together with the IN, so the pending export is
    // still held to this server and profile.
    return "SELECT " + key + ", run_time, sum(bytes) AS bytes FROM tarnreport." + table +
           " WHERE server = " + QuoteLiteral(server) + " AND profile = " + QuoteLiteral(profile) +
           " AND ((server, profile, run_time, export_id) IN (SELECT server, profile, run_time, "
           "export_id FROM tarnreport.current_runs) OR export_id = " +
           std::to_string(pendingExport) + ") GROUP BY " + key + ", run_time";
}

// The first and newest run of each share (or owner).
bool ReadGrowth(ClickHouseClient &client, const std::string &table, const std::string &key,
                const std::string &server, const std::string &profile, uint64_t pendingExport,
                std::vector<FleetGrowth> &rows) {
    // argMin and argMax pick the bytes that belong to the earliest and latest run_time, not the
    // smallest and largest bytes. With runs of 50, 80 and 60 bytes in that order, the answer is 50
    // and 60. A share missing from the newest run ends at the last run it was in, and one seen in
    // a single run has equal ends.
    const std::string sql = "SELECT " + key +
                            ", toUnixTimestamp(min(run_time)), toUnixTimestamp(max(run_time)), "
                            "argMin(bytes, run_time), argMax(bytes, run_time) FROM (" +
                            RunBytes(table, key, server, profile, pendingExport) + ") GROUP BY " +
                            key + " ORDER BY " + key + " FORMAT TabSeparated";
    std::string answer;
    if (!client.Execute(sql, &answer))
        return false;
    for (const auto &fields : ParseTabSeparated(answer)) {
        // Five fields match the five expressions selected; a row of another length is skipped, so
        // that no index below runs past its end.
        if (fields.size() != 5)
            continue;
        FleetGrowth growth;
        growth.name = fields[0];
        growth.firstRun = std::strtoll(fields[1].c_str(), nullptr, 10);
        growth.lastRun = std::strtoll(fields[2].c_str(), nullptr, 10);
        growth.firstBytes = std::strtoull(fields[3].c_str(), nullptr, 10);
        growth.lastBytes = std::strtoull(fields[4].c_str(), nullptr, 10);
        rows.push_back(std::move(growth));
    }
    return true;
}

}  // namespace

FleetGrowthSection ReadFleetGrowth(const std::string &url, unsigned timeoutSeconds,
                                   const std::string &server, const std::string &profile,
                                   uint64_t pendingExport) {
    FleetGrowthSection section;
    ClickHouseClient client(url, timeoutSeconds);
    std::vector<std::string> unavailable;
    if (!PrepareFleetQueries(client, unavailable, section.error))
        return section;
    if (!ReadGrowth(client, "shares", "share", server, profile, pendingExport, section.shares) ||
        !ReadGrowth(client, "share_usage", "owner", server, profile, pendingExport,
                    section.owners)) {
        // The second query can fail after the first has filled shares, so both lists are emptied
        // and no half answer stands beside the error.
        section.shares.clear();
        section.owners.clear();
        section.error = client.Error();
    }
    return section;
}

}  // namespace tarn::tool
