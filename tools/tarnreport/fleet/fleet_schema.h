// The fleet schema's statements (data/fleet.sql, built into the tool).
#ifndef TARN_TOOL_FLEET_SCHEMA_H
#define TARN_TOOL_FLEET_SCHEMA_H

#include <string>
#include <vector>

namespace tarn::tool {

// The tables rows are inserted into and queried from, without their "_local" suffix.
extern const std::vector<std::string> kFleetTables;

// Columns added to tables after their first release: tables made earlier get them on the next
// EnsureFleetSchema on that node.
struct AddedColumn {
    const char *table;  // without "_local"
    const char *name;
    const char *type;
};
extern const std::vector<AddedColumn> kAddedColumns;

// The schema's statements in order, its entry tables made for one server (cluster empty) or as
// Distributed tables over the named cluster, sharded by server.
std::vector<std::string> FleetSchemaStatements(const std::string &cluster);

}  // namespace tarn::tool

#endif
