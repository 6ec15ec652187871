// Retention: only a profile's newest finished runs are kept. An older run's folder is emptied
// without following any link in it and keeps only a small report.html saying the report was
// removed and linking the newest one, so that the links of the mails sent for it still lead
// somewhere. A running run (its folder is still "tmp.") and the latest run are never touched.
#ifndef TARN_TOOL_RUN_RETENTION_H
#define TARN_TOOL_RUN_RETENTION_H

#include <string>
#include <vector>

namespace tarn::tool {

// The profile key naming how many finished runs stay (default: all).
constexpr const char *kKeepRunsKey = "keep_runs";

// Removes all but the newest keep (at least 1) finished runs of profile; removed receives the
// folders removed, oldest first. False with error at the first run that could not be removed;
// the runs removed before it stay removed.
bool PruneRuns(const std::string &profile, unsigned keep, std::vector<std::string> &removed,
               std::string &error);

}  // namespace tarn::tool

#endif
