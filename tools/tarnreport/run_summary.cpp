/*
 * Reads a finished run back from its folder and prints it as text: shares, folder tree, largest
 * files, owners, types and duplicates, then what only the run's facts know, such as unreadable
 * items and the export. The read comes first, so when it fails nothing has reached the user's
 * output. The report page path stays last.
 */
#include "run_summary.h"

#include <cstdio>

#include "byte_text.h"
#include "name_escape.h"
#include "report_data.h"
#include "run_log.h"
#include "text_views.h"

namespace tarn::tool {

bool PrintRunSummary(const RunFacts &facts, size_t top) {
    ReportData data;
    std::string error;
    if (!ReadReportData(facts.runFolder, data, error)) {
        std::fprintf(stderr, "tarnreport: %s\n", error.c_str());
        return false;
    }
    FILE *out = UserOutput();
    ViewLimits limits;
    limits.top = top;
    PrintShares(data, out);
    std::fprintf(out, "  allocated on disk: %s (sizes above are apparent sizes, as ls -l shows)\n",
                 HumanBytes(facts.allocatedBytes).c_str());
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
    search.limitKnown = true;
    PrintDuplicates(data, search, limits, out);
    // The count covers folders and files together; the names themselves are left to the log.
    if (facts.skippedItems != 0) {
        std::fprintf(out,
                     "skipped: %llu folders or files could not be read (named in %s/log.txt)\n",
                     static_cast<unsigned long long>(facts.skippedItems), facts.runFolder.c_str());
    }
    // No URL means no export was asked for. A failed export is reported in the text only and
    // leaves the result true.
    if (!facts.exportUrl.empty()) {
        if (facts.exportError.empty())
            std::fprintf(out, "exported to %s: %s rows\n", facts.exportUrl.c_str(),
                         GroupedNumber(facts.exportedRows).c_str());
        else
            std::fprintf(out, "export to %s FAILED: %s\n", facts.exportUrl.c_str(),
                         facts.exportError.c_str());
    }
    std::fprintf(out, "%s\n", facts.reportPage.c_str());
    // Buffered output can fail as late as this flush, which then makes the whole summary count as
    // failed.
    return std::fflush(out) == 0;
}

}  // namespace tarn::tool
