// The page's section on the fleet: how this server's shares and owners grew across the runs of
// the profile that were exported to the fleet's server.
#ifndef TARN_TOOL_FLEET_GROWTH_H
#define TARN_TOOL_FLEET_GROWTH_H

#include <cstdint>
#include <string>

#include "model/fleet_growth_section.h"

namespace tarn::tool {

// Asks the fleet's server at url; a server that cannot be asked gives the section its reason.
// pendingExport: the export of the run being made, whose rows are in but not yet shown (0:
// none); the growth reaches up to it.
FleetGrowthSection ReadFleetGrowth(const std::string &url, unsigned timeoutSeconds,
                                   const std::string &server, const std::string &profile,
                                   uint64_t pendingExport);

}  // namespace tarn::tool

#endif
