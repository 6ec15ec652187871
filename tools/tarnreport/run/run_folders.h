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

// The profile's folder in the report tree and the names of its finished runs in it, oldest
// first (run names are times, "2026-12-24_16-05-00"). False with a message in error when there
// is no report location.
bool ListRunFolders(const std::string &profile, std::string &profileFolder,
                    std::vector<std::string> &runs, std::string &error);

// Whether a run of the profile holds the lock of its profile folder now: a run does from its
// first moment, about a second before its status names it. Takes the lock shared for an
// instant, which a starting run waits out.
bool ProfileFolderLocked(const std::string &profile);

// The profile a run folder belongs to: the name of the folder that holds it.
std::string ProfileOfRunFolder(const std::string &folder);

// Whether a run of the profile was killed before it could clean up (SIGKILL, a crash, a power
// cut): its running folder is left, and no process holds the profile folder's lock.
bool KilledRunLeft(const std::string &profile);

}  // namespace tarn::tool

#endif
