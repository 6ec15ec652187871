// The report page of a finished run: one self-contained HTML file that shows the run's figures
// as cards, charts, a folder drill-down and sortable, filterable tables. Its HTML, style and
// script live in tools/tarnreport/page/ and are embedded at build time; the run's data goes into
// one script block, every text escaped by the library's script escaper.
#ifndef TARN_TOOL_REPORT_PAGE_H
#define TARN_TOOL_REPORT_PAGE_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/fleet_growth_section.h"
#include "model/report_data.h"
#include "model/run_diff.h"
#include "model/volume_history.h"

namespace tarn::tool {

// One file list of the page that is also offered as a CSV download.
struct CsvList {
    int kind = 0;  // the list kind of the library's list reader: 0 largest, 1 newest, 2 oldest
    std::string variable;  // the script array that holds it on the page
    std::string path;      // the list file the writer writes; the run zips it afterwards
    std::string download;  // the archive's path relative to the page ("csv/largest.csv.zip")
};

// Where Debian's libjs-chart.js puts Chart.js; the page inlines it when it is there.
constexpr const char *kChartLibrary = "/usr/share/javascript/chart.js/chart.min.js";

// What changed since the profile's previous run (tarnreport diff against it).
struct SinceLastRun {
    std::string previousRun;  // its time, "2026-12-24_16-05-00"
    std::vector<DiffRow> shares;
    std::vector<DiffRow> folders;  // the greatest changes only
    std::vector<DiffRow> owners;
    std::vector<DiffRow> types;
};

struct ReportPageInput {
    std::string databaseFolder;  // the run's scan database; the writer opens it read-only
    std::string profile;
    std::string runTime;  // "2026-12-24_16-05-00"
    std::vector<CsvList> csvLists;
    // Where the folder data's chunk files go (made when missing), and that folder as the page
    // links it ("report_files"). "": the page holds the chunks itself.
    std::string folderDataDirectory;
    std::string folderDataLink = "report_files";
    // The language script the run imported, relative to the page ("../../lang/enu.js"), which
    // lies in databaseFolder, or absolute. Its section "reportUI" labels the page, read when the
    // page is written; "" or a missing file: the page's English texts.
    std::string languageScript;
    // Chart.js, inlined into the page; when it cannot be read the page shows bars and says so.
    std::string chartLibrary = kChartLibrary;
    // The volumes' usage history (used and free bytes); unset: read from the report database.
    std::optional<std::vector<StoredVolume>> history;
    // The growth across the runs the profile exported (it has an export URL); unset: no section.
    std::optional<FleetGrowthSection> fleet;
    // The changes since the profile's previous run; unset: no section (the first run).
    std::optional<SinceLastRun> sinceLastRun;
};

// Reads the run for the page and, in the same reading, writes its CSV lists' files. False with
// the reason in error (the database cannot be read, a list file cannot be written).
bool ReadReportAndLists(const ReportPageInput &input, ReportData &data, std::string &error);

// Reads the run and writes the CSV lists (ReadReportAndLists) and the page. False with the
// reason in error.
bool WriteReportPage(const ReportPageInput &input, std::ostream &out, std::string &error);
// The page of a run read already (with its CSV lists) into data.
bool WriteReportPage(const ReportPageInput &input, const ReportData &data, std::ostream &out,
                     std::string &error);

}  // namespace tarn::tool

#endif
