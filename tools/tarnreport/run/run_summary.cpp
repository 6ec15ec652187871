#include "run/run_summary.h"

#include <cerrno>
#include <cstdio>

#include "common/name_escape.h"
#include "model/report_data.h"
#include "run/run_log.h"
#include "text/byte_text.h"
#include "text/text_views.h"

namespace tarn::tool {

bool PrintRunSummary(const RunFacts &facts, size_t top) {
    // Without the groups the page read, the summary reads the stored ones one at a time: it
    // lists only the first, beside their totals.
    ReportData read;
    std::string error;
    const ReportData &data = facts.report != nullptr ? *facts.report : read;
    const DuplicateGroupVisit groups = facts.report != nullptr
                                           ? GroupsIn(facts.report->duplicates)
                                           : StoredGroupsOf(facts.runFolder, read);
    DuplicateTotals totals;
    if ((facts.report == nullptr && !ReadReportData(facts.runFolder, read, error, false)) ||
        !CountDuplicateGroups(groups, totals, error)) {
        std::fprintf(stderr, "tarnreport: %s\n", error.c_str());
        return false;
    }
    FILE *out = UserOutput();
    ViewLimits limits;
    limits.top = top;
    PrintShares(data, out);
    std::fprintf(out,
                 "allocated on disk (st_blocks; the sizes above are apparent, as ls -l shows):\n");
    for (const ShareCounts &share : facts.shares) {
        std::fprintf(out, "  %-16s %12s%s\n", EscapeName(share.name).c_str(),
                     HumanBytes(share.allocatedBytes).c_str(),
                     share.collected ? "" : "  (not collected: see below)");
    }
    PrintFolderTree(data, limits, out);
    PrintList(data, ListKind::kLargest, limits, out);
    PrintOwners(data, limits, out);
    PrintTypes(data, limits, out);
    DuplicateSearch search;
    search.searched = facts.duplicatesSearched;
    search.full = facts.fullComparison;
    search.limit = facts.duplicateLimit;
    search.setsLeft = facts.duplicateSetsLeft;
    search.filesLeft = facts.duplicateFilesLeft;
    search.complete = facts.duplicateComplete;
    if (!PrintDuplicates(totals, search, limits, groups, out, error)) {
        std::fprintf(stderr, "tarnreport: %s\n", error.c_str());
        return false;
    }
    if (!facts.skipped.empty()) {
        std::fprintf(out, "left out:\n");
        for (const SkippedFolder &skipped : facts.skipped) {
            const char *why = skipped.reason == SkipReason::kExcluded
                                  ? "the report tree"
                                  : DescribeSkip(skipped.reason);
            std::fprintf(out, "  %s: %s\n", EscapeName(skipped.path).c_str(), why);
        }
    }
    if (facts.duplicateFilesLost != 0) {
        std::fprintf(out,
                     "duplicates not examined: %s vanished, changed or could not be read during "
                     "the duplicate passes (named on standard error and in %s/log.txt)\n",
                     Counted(facts.duplicateFilesLost, "candidate", "candidates").c_str(),
                     facts.runFolder.c_str());
    }
    if (facts.excludedFiles != 0 || facts.excludedFolders != 0) {
        std::fprintf(out, "excluded by pattern: %s and %s (not entered)\n",
                     Counted(facts.excludedFiles, "file", "files").c_str(),
                     Counted(facts.excludedFolders, "folder", "folders").c_str());
    }
    if (facts.skippedItems != 0) {
        std::fprintf(out,
                     "skipped: %s could not be read (named on standard error and in %s/log.txt)\n",
                     Counted(facts.skippedItems, "folder or file", "folders or files").c_str(),
                     facts.runFolder.c_str());
    }
    if (!facts.exportUrl.empty()) {
        if (facts.exportError.empty())
            std::fprintf(out, "exported to %s: %s\n", facts.exportUrl.c_str(),
                         Counted(facts.exportedRows, "row", "rows").c_str());
        else
            std::fprintf(out, "export to %s FAILED: %s\n", facts.exportUrl.c_str(),
                         facts.exportError.c_str());
    }
    std::fprintf(out, "%s\n", facts.reportPage.c_str());
    // A reader that stopped reading (`scan DIR | head -n 1`) leaves the finished run as it is.
    return std::fflush(out) == 0 || errno == EPIPE;
}

}  // namespace tarn::tool
