// tarnreport fleet find: files of every server's newest runs by name, path, owner, size and
// age, as one query over the fleet's files table.
#ifndef TARN_TOOL_FLEET_FIND_H
#define TARN_TOOL_FLEET_FIND_H

#include <cstdint>
#include <string>

#include "fleet/fleet_views.h"

namespace tarn::tool {

struct FindQuery {
    std::string name;         // glob on the file's name ("*.iso"); "" for any
    std::string path;         // glob on the whole path, * also across "/"; "" for any
    std::string owner;        // owner name or uid; "" for any
    uint64_t largerThan = 0;  // bytes
    unsigned olderThan = 0;   // days since the last change of the content; 0 for any
    std::string server;       // only this server's files
    unsigned top = 20;        // the largest this many
};

// The view of fleet find's answer: server, share, path, size, owner, mtime.
const FleetView &FindView();

// The query's SQL (without FORMAT).
std::string FindSql(const FindQuery &query);

// A glob (fnmatch: *, ?, [...], \x) as an anchored RE2 expression; across: * and ? also match
// "/". False with error set for a class left open.
[[nodiscard]] bool GlobToRegex(const std::string &glob, bool across, std::string &regex,
                               std::string &error);

// "1500", "10K", "2.5M", "1G", "3T" (powers of 1024); false for anything else.
[[nodiscard]] bool ParseSize(const std::string &text, uint64_t &bytes);

}  // namespace tarn::tool

#endif
