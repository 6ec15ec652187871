// The data block of the report page: the run's figures as one script statement that defines
// window.TARN_REPORT, in the shapes tools/tarnreport/page/report.js reads. The folders' chunk
// statements (inlineChunks) follow it when the page holds them itself (no data folder).
#ifndef TARN_TOOL_REPORT_PAGE_DATA_H
#define TARN_TOOL_REPORT_PAGE_DATA_H

#include <map>
#include <string>
#include <vector>

#include "model/report_data.h"
#include "page/report_page.h"
#include "page/report_page_folders.h"

namespace tarn::tool {

using PageLabels = std::map<std::string, std::string>;

std::string PageDataScript(const ReportData &data, const ReportPageInput &input,
                           const PageLabels &labels, const std::vector<StoredVolume> &history,
                           const PageFolders &folders, const std::string &inlineChunks);

}  // namespace tarn::tool

#endif
