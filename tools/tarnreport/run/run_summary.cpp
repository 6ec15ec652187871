/*
 * Prints the closing summary of a finished run, taking the figures from the report held in memory
 * or, without one, from the run folder. The duplicate groups are walked first for their totals and
 * then handed to PrintDuplicates for the listing. The allocated sizes, skipped folders, run facts
 * and export result come from the outcome itself. Sections about things left out or lost appear
 * only when there is something to tell, and the report page's path ends the output.
 */
#include "run/run_summary.h"

#include <cerrno>
#include <cstdio>

#include "common/name_escape.h"
#include "model/report_data.h"
#include "run/run_log.h"
#include "text/byte_text.h"
#include "text/text_views.h"

namespace tarn::tool {

bool PrintRunSummary(const RunOutcome &outcome, size_t top) {
    // Without the groups the page read, the summary reads the stored ones one at a time: it
    // lists only the first, beside their totals.
    ReportData read;
    std::string error;
    // data refers to read, which is still empty here when the outcome carries no report; it must
    // not be used before ReadReportData below has filled it.
    const ReportData &data = outcome.report != nullptr ? *outcome.report : read;
    const DuplicateGroupVisit groups = outcome.report != nullptr
                                           ? GroupsIn(outcome.report->duplicates)
                                           : StoredGroupsOf(outcome.runFolder, read);
    DuplicateTotals totals;
    // The order of the operands matters: the stored report is read before its groups are counted,
    // and with a report in memory the reading is skipped altogether.
    if ((outcome.report == nullptr && !ReadReportData(outcome.runFolder, read, error, false)) ||
        !CountDuplicateGroups(groups, totals, error)) {
        std::fprintf(stderr, "tarnreport: %s\n", error.c_str());
        return false;
    }
    // Printing starts only once the report and the totals are there, so a failure up to here
    // leaves no half summary. A failure in PrintDuplicates comes after the earlier sections were
    // printed.
    FILE *out = UserOutput();
    ViewLimits limits;
    limits.top = top;
    PrintShares(data, out);
    std::fprintf(out,
                 "allocated on disk (st_blocks; the sizes above are apparent, as ls -l shows):\n");
    for (const ShareCounts &share : outcome.shares) {
        // The name is padded to 16 columns and the size right-aligned in 12, so "1.5 GiB" gets
        // five spaces of padding; longer names push the size to the right.
        std::fprintf(out, "  %-16s %12s%s\n", EscapeName(share.name).c_str(),
                     HumanBytes(share.allocatedBytes).c_str(),
                     share.collected ? "" : "  (not collected: see below)");
    }
    PrintFolderTree(data, limits, out);
    PrintList(data, ListKind::kLargest, limits, out);
    PrintOwners(data, limits, out);
    PrintTypes(data, limits, out);
    if (!PrintDuplicates(totals, outcome.facts, limits, groups, out, error)) {
        std::fprintf(stderr, "tarnreport: %s\n", error.c_str());
        return false;
    }
    if (!outcome.skipped.empty()) {
        std::fprintf(out, "left out:\n");
        for (const SkippedFolder &skipped : outcome.skipped) {
            // An excluded folder gets its own wording here; the other reasons are worded by
            // DescribeSkip.
            const char *why = skipped.reason == SkipReason::kExcluded
                                  ? "the report tree"
                                  : DescribeSkip(skipped.reason);
            std::fprintf(out, "  %s: %s\n", EscapeName(skipped.path).c_str(), why);
        }
    }
    if (outcome.facts.duplicateFilesLost != 0) {
        std::fprintf(out,
                     "duplicates not examined: %s vanished, changed or could not be read during "
                     "the duplicate passes (named on standard error and in %s/log.txt)\n",
                     Counted(outcome.facts.duplicateFilesLost, "candidate", "candidates").c_str(),
                     outcome.runFolder.c_str());
    }
    if (outcome.facts.excludedFiles != 0 || outcome.facts.excludedFolders != 0) {
        std::fprintf(out, "excluded by pattern: %s and %s (not entered)\n",
                     Counted(outcome.facts.excludedFiles, "file", "files").c_str(),
                     Counted(outcome.facts.excludedFolders, "folder", "folders").c_str());
    }
    if (outcome.facts.unreadable != 0) {
        std::fprintf(
            out, "skipped: %s could not be read (named on standard error and in %s/log.txt)\n",
            Counted(outcome.facts.unreadable, "folder or file", "folders or files").c_str(),
            outcome.runFolder.c_str());
    }
    // An empty URL prints nothing about an export. A failed export is reported in the text but
    // does not change the return value.
    if (!outcome.exportUrl.empty()) {
        if (outcome.exportError.empty())
            std::fprintf(out, "exported to %s: %s\n", outcome.exportUrl.c_str(),
                         Counted(outcome.exportedRows, "row", "rows").c_str());
        else
            std::fprintf(out, "export to %s FAILED: %s\n", outcome.exportUrl.c_str(),
                         outcome.exportError.c_str());
    }
    std::fprintf(out, "%s\n", outcome.reportPage.c_str());
    // A reader that stopped reading (`scan DIR | head -n 1`) leaves the finished run as it is.
    return std::fflush(out) == 0 || errno == EPIPE;
}

}  // namespace tarn::tool
