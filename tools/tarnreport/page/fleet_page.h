// The fleet page: one self-contained HTML page of what the fleet's exported runs say (growth of
// shares and owners, volumes to fill, duplicate waste, the largest folders of each server), in
// the style of the report page, its style sheet and Chart.js inlined as the report page does.
#ifndef TARN_TOOL_FLEET_PAGE_H
#define TARN_TOOL_FLEET_PAGE_H

#include <ostream>
#include <string>
#include <vector>

#include "page/report_page.h"

namespace tarn::tool {

// How a column's cells read: names from the servers (escaped as the terminal shows them, set as
// text by the page), times as the server gives them, and numbers.
enum class FleetPageCell { kName, kTime, kCount, kBytes, kSignedBytes, kDays };

struct FleetPageColumn {
    std::string name;
    FleetPageCell cell = FleetPageCell::kName;
};

struct FleetPageTable {
    std::string name;   // as the page's table is named: "growth", "folders-nas1"
    std::string title;  // "" for none
    std::vector<FleetPageColumn> columns;
    std::vector<std::vector<std::string>> rows;  // as ClickHouse gave the values
};

struct FleetPageInput {
    std::string source;     // the server asked
    std::string generated;  // when, as text
    // growth, owners, volumes and waste, each where it was asked.
    std::vector<FleetPageTable> views;
    std::vector<FleetPageTable> foldersByServer;  // one table per server, titled by it
    std::vector<std::string> unavailableShards;
    std::string chartLibrary = kChartLibrary;
};

// The page's data block (window.TARN_FLEET = {...};).
std::string FleetPageScript(const FleetPageInput &input);

// Writes the page; false when out fails.
[[nodiscard]] bool WriteFleetPage(const FleetPageInput &input, std::ostream &out);

}  // namespace tarn::tool

#endif
