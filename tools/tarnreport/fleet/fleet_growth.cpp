#include "fleet/fleet_growth.h"

#include <cstdlib>

#include "fleet/clickhouse_client.h"
#include "fleet/tab_separated_rows.h"

namespace tarn::tool {

namespace {

// The first and newest exported run of each share (or owner) of the server's profile.
bool ReadGrowth(ClickHouseClient &client, const std::string &view, const std::string &key,
                const std::string &server, const std::string &profile,
                std::vector<FleetGrowth> &rows) {
    const std::string sql = "SELECT " + key +
                            ", toUnixTimestamp(min(run_time)), toUnixTimestamp(max(run_time)), "
                            "argMin(bytes, run_time), argMax(bytes, run_time) FROM tarnreport." +
                            view + " WHERE server = " + QuoteLiteral(server) +
                            " AND profile = " + QuoteLiteral(profile) + " GROUP BY " + key +
                            " ORDER BY " + key + " FORMAT TabSeparated";
    std::string answer;
    if (!client.Execute(sql, &answer))
        return false;
    for (const auto &fields : ParseTabSeparated(answer)) {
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
                                   const std::string &server, const std::string &profile) {
    FleetGrowthSection section;
    ClickHouseClient client(url, timeoutSeconds);
    if (!ReadGrowth(client, "share_growth", "share", server, profile, section.shares) ||
        !ReadGrowth(client, "owner_growth", "owner", server, profile, section.owners)) {
        section.shares.clear();
        section.owners.clear();
        section.error = client.Error();
    }
    return section;
}

}  // namespace tarn::tool
