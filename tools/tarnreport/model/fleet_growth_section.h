// How this server's shares and owners grew across the runs of a profile that were exported to
// the fleet's server: what the fleet's server answers and the page's section shows.
#ifndef TARN_TOOL_FLEET_GROWTH_SECTION_H
#define TARN_TOOL_FLEET_GROWTH_SECTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::tool {

// How one of this server's shares, or one owner, grew across the profile's runs exported to the
// fleet's server: its first and newest run there.
struct FleetGrowth {
    std::string name;
    int64_t firstRun = 0;  // seconds since the epoch
    int64_t lastRun = 0;
    uint64_t firstBytes = 0;
    uint64_t lastBytes = 0;
};

struct FleetGrowthSection {
    std::vector<FleetGrowth> shares;
    std::vector<FleetGrowth> owners;
    std::string error;  // why the fleet's server could not be asked; "" when it answered
};

}  // namespace tarn::tool

#endif
