// What a run folder records of its run's export: whether the last export failed, and why, so
// that `status` can say so and `export --retry` can find the runs to send again.
#ifndef TARN_TOOL_EXPORT_RECORD_H
#define TARN_TOOL_EXPORT_RECORD_H

#include <string>

namespace tarn::tool {

// The file of a run folder that holds the cause of its failed export, one line.
constexpr const char *kExportFailedFile = "export_failed";

// Records that the run's export failed; false (with errno) when the file cannot be written.
[[nodiscard]] bool MarkExportFailed(const std::string &runFolder, const std::string &cause);
// The cause recorded, or "" when the run's last export did not fail.
std::string ExportFailure(const std::string &runFolder);
// The run has been exported: the record of a failure goes. False (with errno) when it stays.
[[nodiscard]] bool ClearExportFailed(const std::string &runFolder);

}  // namespace tarn::tool

#endif
