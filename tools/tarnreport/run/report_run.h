// A whole report run of one profile, as a scheduled task or `tarnreport scan` starts it:
// workspace, status, collection of the selected shares, duplicate passes, the report page and
// CSV lists, the finished folder, the status and the mail.
#ifndef TARN_TOOL_REPORT_RUN_H
#define TARN_TOOL_REPORT_RUN_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collect/collector.h"
#include "model/report_data.h"

namespace tarn::tool {

struct RunRequest {
    std::string profile;
    std::optional<bool> fullComparison;  // unset: the profile's duplicate_comparison decides
    unsigned threads = 0;                // folder-reading threads; 0: one per processor
    std::optional<bool> hashCache;       // unset: the profile's hash_cache decides
};

struct SkippedFolder {
    std::string path;
    SkipReason reason;
};

// How a run went: what it made, what it knows that its database does not keep, its export.
struct RunOutcome {
    std::string profile;
    std::string runFolder;               // the finished run's folder
    std::string reportPage;              // its report.html
    std::vector<ShareCounts> shares;     // as collected, with their allocated bytes
    std::vector<SkippedFolder> skipped;  // left out on purpose: mount points, loops, ...
    RunFacts facts;                      // written into the run folder's RUN at its end
    std::string exportUrl;    // the profile's export_url; "" when the run is not exported
    std::string exportError;  // why the export failed; "" when it succeeded
    uint64_t exportedRows = 0;
    // The finished run's database as the page presented it (null when the run did not get
    // that far): the summary shows it without reading the tables a second time.
    std::shared_ptr<const ReportData> report;
};

// Runs the report; the exit status (exit_status.h). Messages go to standard error; outcome is
// filled as far as the run got.
int RunReport(const RunRequest &request, RunOutcome &outcome);

// The comparison a profile asks for: "sampled" stops after the sample pass.
constexpr const char *kComparisonKey = "duplicate_comparison";
// "true": the search examines every candidate set, whatever duplicate_number says.
constexpr const char *kCompleteKey = "duplicate_complete";
// "false" makes the duplicate passes hash every file, without the hash cache.
constexpr const char *kHashCacheKey = "hash_cache";
// Folder names or name globs never entered, comma-separated (default ".snapshot, .zfs,
// #recycle").
constexpr const char *kSkipNamesKey = "skip_folder_names";
// Globs of files and folders left out, comma-separated (collect/exclude_rules.h).
constexpr const char *kExcludePatternsKey = "exclude_patterns";
// A global key: the group that may read the report tree (a web server's); empty: nobody else.
constexpr const char *kReportGroupKey = "report_group";

}  // namespace tarn::tool

#endif
