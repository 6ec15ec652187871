// The views of a run's figures as JSON, for `show --json`: the same figures as the text views,
// complete (no list is cut to a top N).
#ifndef TARN_TOOL_JSON_VIEWS_H
#define TARN_TOOL_JSON_VIEWS_H

#include <cstdio>
#include <set>
#include <string>

#include "model/report_data.h"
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

// Writes to out one JSON object, then a newline, with a member for each view asked for (all
// when views is empty) and the member "run" (profile, run folder, duplicate comparison). The
// duplicate groups come from visit, each written out as it comes so that memory does not grow
// with their number; totals are theirs, counted beforehand. False with a message in error when
// the groups cannot be read.
bool WriteReportJson(const ReportData &data, const std::set<View> &views,
                     const std::string &profile, const std::string &runFolder,
                     const DuplicateTotals &totals, const DuplicateGroupVisit &visit, FILE *out,
                     std::string &error);

}  // namespace tarn::tool

#endif
