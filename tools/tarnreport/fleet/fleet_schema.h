// The fleet schema's statements (data/fleet.sql, built into the tool).
#ifndef TARN_TOOL_FLEET_SCHEMA_H
#define TARN_TOOL_FLEET_SCHEMA_H

#include <string>
#include <vector>

namespace tarn::tool {

// The tables rows are inserted into and queried from, without their "_local" suffix.
extern const std::vector<std::string> kFleetTables;

// The schema's statements in order, its entry tables made for one server (cluster empty) or as
// Distributed tables over the named cluster, sharded by server.
std::vector<std::string> FleetSchemaStatements(const std::string &cluster);

}  // namespace tarn::tool

#endif
