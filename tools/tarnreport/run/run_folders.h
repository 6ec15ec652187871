// Finding a profile's finished runs in the report tree.
#ifndef TARN_TOOL_RUN_FOLDERS_H
#define TARN_TOOL_RUN_FOLDERS_H

#include <string>
#include <vector>

namespace tarn::tool {

// The folder of a finished run: run names a run of the profile ("2026-12-24_16-05-00") or is
// the path of a run folder (it holds a "/"); empty: the profile's latest finished run. False
// with a message in error when there is none.
bool FindRunFolder(const std::string &profile, const std::string &run, std::string &folder,
                   std::string &error);

// The folders of the profile's finished runs, oldest first; none when it has no report location.
std::vector<std::string> FinishedRunFolders(const std::string &profile);

}  // namespace tarn::tool

#endif
