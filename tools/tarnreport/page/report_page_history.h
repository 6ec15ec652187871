// The volume usage history the report page shows, read through the library's forecast.
#ifndef TARN_TOOL_REPORT_PAGE_HISTORY_H
#define TARN_TOOL_REPORT_PAGE_HISTORY_H

#include <vector>

#include "model/volume_history.h"

namespace tarn::tool {

// Every volume of the stored history with its samples (newest first) and its days until full.
// Empty when there is no history or it cannot be read (the library logs why). The forecast's
// trace lines are kept off standard output, which belongs to the tool's own output.
std::vector<StoredVolume> ReadVolumeHistory();

}  // namespace tarn::tool

#endif
