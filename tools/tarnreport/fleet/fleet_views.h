// The questions the fleet answers, as queries over the views of data/fleet.sql, and their
// answers printed as tables for a person or as JSON for a script.
#ifndef TARN_TOOL_FLEET_VIEWS_H
#define TARN_TOOL_FLEET_VIEWS_H

#include <cstdio>
#include <string>
#include <vector>

#include "fleet/clickhouse_client.h"

namespace tarn::tool {

class JsonWriter;

enum class ColumnKind { kText, kCount, kBytes, kSignedBytes, kTime, kDays };

struct FleetColumn {
    const char *name;
    ColumnKind kind;
};

struct FleetView {
    const char *name;   // as the command line names it
    const char *title;  // the heading of its table
    std::vector<FleetColumn> columns;
};

// The condition that a row belongs to the newest export of a server's newest run.
extern const char *const kInNewestRuns;

// growth, owners, folders, waste, volumes.
const std::vector<FleetView> &FleetViews();

struct FleetQuery {
    unsigned days = 90;  // growth and owners: runs of the last days
    unsigned top = 20;   // rows per view (folders by server: per server)
    std::string server;  // only this server's rows; "" for all
    std::string share;   // growth and folders: only this share's rows; "" for all
};

struct FleetAnswer {
    const FleetView *view = nullptr;
    std::vector<std::vector<std::string>> rows;
};

// Runs the view's query; false with error set.
[[nodiscard]] bool QueryFleetView(ClickHouseClient &client, const FleetView &view,
                                  const FleetQuery &query, FleetAnswer &answer, std::string &error);

// The folders view with the largest `top` folders of each server, by server.
[[nodiscard]] bool QueryFoldersByServer(ClickHouseClient &client, const FleetQuery &query,
                                        FleetAnswer &answer, std::string &error);

void PrintFleetAnswer(const FleetAnswer &answer, FILE *out);
// All answers as one JSON object, a member per view, and "unavailable_shards" when a shard of
// the cluster was left out.
std::string FleetAnswersJson(const std::vector<FleetAnswer> &answers,
                             const std::vector<std::string> &unavailableShards);

// The member "unavailable_shards" of a fleet answer, written only when a shard was left out.
void WriteUnavailableShards(JsonWriter &json, const std::vector<std::string> &unavailableShards);

}  // namespace tarn::tool

#endif
