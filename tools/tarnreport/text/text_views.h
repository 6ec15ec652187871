// The views of a run's figures as text, for the summary of a scan and for `show`. Names are
// escaped as `ls -b` does, so one entry is always one line.
#ifndef TARN_TOOL_TEXT_VIEWS_H
#define TARN_TOOL_TEXT_VIEWS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "model/report_data.h"

namespace tarn::tool {

struct ViewLimits {
    size_t top = 10;         // entries of each list; 0: all
    size_t folderDepth = 3;  // levels of the folder tree below each share
};

void PrintShares(const ReportData &data, FILE *out);
void PrintFolderTree(const ReportData &data, const ViewLimits &limits, FILE *out);
void PrintOwners(const ReportData &data, const ViewLimits &limits, FILE *out);
void PrintTypes(const ReportData &data, const ViewLimits &limits, FILE *out);
void PrintList(const ReportData &data, ListKind kind, const ViewLimits &limits, FILE *out);
// The duplicates line (of totals) and the limit line, then the first groups of visit, read
// one at a time. False with a message in error when they cannot be read.
bool PrintDuplicates(const DuplicateTotals &totals, const RunFacts &facts, const ViewLimits &limits,
                     const DuplicateGroupVisit &visit, FILE *out, std::string &error);

// "duplicates: N groups, M files, X reclaimable" or why there are none, and the limit line.
std::string DuplicatesLine(const ReportData &data);
std::string DuplicatesLine(const DuplicateTotals &totals, const RunFacts &facts);

}  // namespace tarn::tool

#endif
