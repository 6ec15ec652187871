// The report page of a finished run: one interface, so that the page can grow (charts, folder
// drill-down, sortable tables) without the run changing.
#ifndef TARN_TOOL_REPORT_PAGE_H
#define TARN_TOOL_REPORT_PAGE_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarn::tool {

// One file list of the page that is also offered as a CSV download.
struct CsvList {
    int kind = 0;  // the list kind of the library's list reader: 0 largest, 1 newest, 2 oldest
    std::string variable;  // the script array that holds it on the page
    std::string path;      // the tab-separated list file to write; the run zips it afterwards
    std::string download;  // the archive's path relative to the page ("csv/largest.csv.zip")
};

struct ReportPageInput {
    std::string databaseFolder;  // the run's scan database; the writer opens it read-only
    std::string profile;
    std::string runTime;  // "2026-12-24_16-05-00"
    // What the run knows that the database does not keep.
    uint64_t allocatedBytes = 0;  // st_blocks * 512 of every file scanned
    uint64_t skippedItems = 0;    // folders and files that could not be read
    bool duplicatesSearched = true;
    bool fullComparison = true;  // false: the groups were confirmed by samples only
    uint32_t duplicateLimit = 200;
    uint64_t duplicateSetsLeft = 0;  // candidate sets the limit left unexamined
    std::vector<CsvList> csvLists;
    std::string languageScript;  // relative to the page ("../../lang/enu.js"), or ""
};

// Writes the page. 0, or -1 with the reason in error (the database cannot be read, a list
// cannot be written).
int WriteReportPage(const ReportPageInput &input, std::ostream &out, std::string &error);

}  // namespace tarn::tool

#endif
