// The views of a run's figures as JSON, for `show --json`: the same figures as the text views,
// complete (no list is cut to a top N).
#ifndef TARN_TOOL_JSON_VIEWS_H
#define TARN_TOOL_JSON_VIEWS_H

#include <set>
#include <string>

#include "run/report_data.h"
#include "text/json_text.h"

namespace tarn::tool {

enum class View {
    kShares,
    kFolders,
    kOwners,
    kTypes,
    kLargest,
    kNewest,
    kOldest,
    kUntouched,
    kDuplicates
};

// One JSON object with a member for each view asked for (all when views is empty) and the
// member "run" (profile, run folder, duplicate comparison).
std::string ReportJson(const ReportData &data, const std::set<View> &views,
                       const std::string &profile, const std::string &runFolder,
                       JsonWriter::TextEncoder encoder = nullptr);

}  // namespace tarn::tool

#endif
