// The data block of the report page: the run's figures as one script statement that defines
// window.TARN_REPORT, in the shapes tools/tarnreport/page/report.js reads.
#ifndef TARN_TOOL_REPORT_PAGE_DATA_H
#define TARN_TOOL_REPORT_PAGE_DATA_H

#include <map>
#include <string>
#include <vector>

#include "page/report_page.h"
#include "run/report_data.h"

namespace tarn::tool {

// The drill-down holds at most this many folders, the largest ones; the rest are summed up in
// their parents.
constexpr size_t kPageFolderLimit = 3000;

using PageLabels = std::map<std::string, std::string>;

std::string PageDataScript(const ReportData &data, const ReportPageInput &input,
                           const PageLabels &labels, const std::vector<VolumeHistory> &history);

}  // namespace tarn::tool

#endif
