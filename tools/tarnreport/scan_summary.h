// Reads a finished scan database back and prints what a person wants to see first: the
// shares' totals, the largest files and the duplicate groups.
#ifndef TARN_TOOL_SCAN_SUMMARY_H
#define TARN_TOOL_SCAN_SUMMARY_H

#include <cstdio>
#include <string>

#include <tarn/tlibc.h>

namespace tarn::tool {

struct SummaryOptions {
    int largestFiles = 10;
    int duplicateGroups = 10;
};

// Opens the scan database in directory read-only, prints the summary and closes it.
// 0, or -1 when the database cannot be opened.
int PrintScanSummary(TLIBC_SZHASH *profile, const std::string &directory, FILE *out,
                     const SummaryOptions &options);

// "1.5 GiB" style text of a byte count.
std::string HumanBytes(unsigned long long bytes);

}  // namespace tarn::tool

#endif
