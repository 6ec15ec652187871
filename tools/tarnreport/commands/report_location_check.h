// The check of a report location ("SHARE" or "SHARE/FOLDER") before it is stored: the reports
// go where nothing is scanned and nothing of the system is overwritten.
#ifndef TARN_TOOL_REPORT_LOCATION_CHECK_H
#define TARN_TOOL_REPORT_LOCATION_CHECK_H

#include <string>

namespace tarn::tool {

// What is wrong with the location, or "": the share must be registered, the folder must stay
// inside it (no ".."), and the folder must lie neither in a system folder (/usr, /etc, ...)
// nor in a share that a profile names in its limit_share (a profile that names none reads
// every share, and every run leaves the report tree out, so it does not count).
std::string ReportLocationProblem(const std::string &location);

}  // namespace tarn::tool

#endif
