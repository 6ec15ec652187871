#include "run/run_folders.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <tarnreport/workspace.h>

#include "base/failure_cause.h"
#include "run/profile_hash.h"
#include "run/run_log.h"

namespace tarn::tool {

namespace {

namespace fs = std::filesystem;

bool IsRunFolder(const std::string &folder) {
    std::error_code failure;
    return fs::is_directory(folder, failure) && fs::exists(folder + "/INFO", failure);
}

// The profile's folder in the report tree, wherever the report location puts it.
std::string ProfileFolder(const std::string &profile, HashPtr &paths) {
    WithHandle(paths, [&profile](TLIBC_SZHASH **handle) {
        return TarnDarInitRealPath(profile.c_str(), handle);
    });
    return GetKey(paths, "real_path_profile");
}

}  // namespace

bool FindRunFolder(const std::string &profile, const std::string &run, std::string &folder,
                   std::string &error) {
    HashPtr paths = NewHash();
    if (run.find('/') != std::string::npos) {
        folder = run;
    } else if (ProfileFolder(profile, paths).empty()) {
        error = "no report location: " + LibraryCause();
        return false;
    } else if (!run.empty()) {
        folder = GetKey(paths, "real_path_profile") + "/" + run;
    } else {
        char latest[256] = "";
        if (TarnDarGetLatestTimeDir(paths.get(), profile.c_str(), latest, sizeof latest) != 0) {
            error = "profile '" + profile + "' has no finished run";
            return false;
        }
        folder = GetKey(paths, "real_path_profile") + "/" + latest;
    }
    if (!IsRunFolder(folder)) {
        error = "RUN " + run + ": not a finished run of profile '" + profile + "'";
        return false;
    }
    return true;
}

}  // namespace tarn::tool
