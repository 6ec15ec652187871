// tarnreport fleet duplicates: files of every server's newest runs whose whole content has the
// same hash and that lie on different servers or shares, with the bytes one copy of each would
// save. Only files whose server hashed them whole (the duplicate passes, kept in the hash cache)
// carry a hash in the files table.
#ifndef TARN_TOOL_FLEET_DUPLICATES_H
#define TARN_TOOL_FLEET_DUPLICATES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fleet/clickhouse_client.h"

namespace tarn::tool {

struct DuplicatesQuery {
    unsigned top = 20;   // the groups that would save the most
    std::string server;  // only groups with a copy on this server; "" for all
};

struct FleetCopy {
    std::string server;
    std::string share;
    std::string path;
};

struct FleetDuplicateGroup {
    std::string hash;  // 16 hex digits
    uint64_t size = 0;
    uint64_t copies = 0;
    uint64_t places = 0;           // servers and shares the copies lie on
    uint64_t savedBytes = 0;       // all copies but one
    std::vector<FleetCopy> files;  // at most kListedCopies of them
};

// The copies listed of one group; its count of copies is whole.
constexpr unsigned kListedCopies = 1000;

// The queries' SQL (without FORMAT): the groups, and the copies of the groups found.
std::string DuplicateGroupsSql(const DuplicatesQuery &query);
std::string DuplicateCopiesSql(const std::vector<FleetDuplicateGroup> &groups);

// The groups, the most bytes to save first; false with error set.
[[nodiscard]] bool QueryFleetDuplicates(ClickHouseClient &client, const DuplicatesQuery &query,
                                        std::vector<FleetDuplicateGroup> &groups,
                                        std::string &error);

void PrintFleetDuplicates(const std::vector<FleetDuplicateGroup> &groups, FILE *out);
// {"duplicates": [{hash, size, copies, places, saved_bytes, files: [{server, share, path}]}]},
// with "unavailable_shards" when a shard of the cluster was left out.
std::string FleetDuplicatesJson(const std::vector<FleetDuplicateGroup> &groups,
                                const std::vector<std::string> &unavailableShards);

}  // namespace tarn::tool

#endif
