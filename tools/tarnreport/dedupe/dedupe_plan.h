// What `tarnreport dedupe` does with a run's duplicate groups: per group the file kept and the
// files acted on, printed as a plan or carried out, each file checked first.
#ifndef TARN_TOOL_DEDUPE_PLAN_H
#define TARN_TOOL_DEDUPE_PLAN_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dedupe/file_actions.h"
#include "model/report_data.h"

namespace tarn::tool {

enum class KeepRule { kFirst, kNewest, kOldest };

struct PlannedGroup {
    uint64_t number = 0;  // in the run's order, from 1
    uint64_t size = 0;
    ListedFile keptFile;
    StoredCopy kept;
    std::vector<ListedFile> files;  // acted on
    std::vector<StoredCopy> copies;
};

// The groups of data with at least two files below prefix ("" for all), the kept file by rule.
std::vector<PlannedGroup> PlanGroups(const ReportData &data, KeepRule rule,
                                     const std::string &prefix);

struct DedupeCounts {
    uint64_t groups = 0;
    uint64_t files = 0;  // acted on
    uint64_t freed = 0;
    uint64_t refused = 0;
};

// Prints the plan; changes nothing.
DedupeCounts PrintPlan(const std::vector<PlannedGroup> &plan, DedupeAction action, FILE *out);

// Carries the plan out: every line printed goes to log as well. A file that fails a check is
// left as it is and counted as refused; so are the files of a group whose kept file fails.
DedupeCounts CarryOut(const std::vector<PlannedGroup> &plan, DedupeAction action, FILE *out,
                      FILE *log);

}  // namespace tarn::tool

#endif
