// Two finished runs compared: what grew, shrank, appeared and disappeared per share, folder
// (its subtree), owner and file type, in files and bytes. Read from the runs' own figures, so
// that it needs nothing but the two run folders.
#ifndef TARN_TOOL_RUN_DIFF_H
#define TARN_TOOL_RUN_DIFF_H

#include <cstdint>
#include <string>
#include <vector>

#include "model/report_data.h"

namespace tarn::tool {

enum class DiffDimension { kShares, kFolders, kOwners, kTypes };

struct DiffFigures {
    uint64_t files = 0;
    uint64_t bytes = 0;
};

struct DiffRow {
    std::string name;     // share name, folder path, owner's user name, type category
    bool before = false;  // present in the earlier run
    bool after = false;   // present in the later run
    DiffFigures was;
    DiffFigures now;

    int64_t FileChange() const;
    int64_t ByteChange() const;
    // "appeared", "disappeared", "grew" or "shrank" (by bytes, else by files).
    const char *Change() const;
};

// The rows of one dimension that changed, the greatest change of bytes first (then of files,
// then by name). Owners and types are summed over the shares.
std::vector<DiffRow> DiffRuns(const ReportData &before, const ReportData &after,
                              DiffDimension dimension);

// "shares", "folders", "owners", "types".
const char *DimensionName(DiffDimension dimension);

}  // namespace tarn::tool

#endif
