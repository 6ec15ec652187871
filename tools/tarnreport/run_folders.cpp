/*
 * Turns the profile and run given by the user into the path of a finished run's folder. A run with
 * a slash is taken as a path, a plain name is looked up under the profile's folder, and an empty
 * one selects the latest run there. Whichever way the path was found, it has to pass the same
 * check for a folder with an INFO entry.
 */
#include "run_folders.h"

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <system_error>

#include <tarn/env.h>

#include "default_root.h"

namespace tarn::tool {

namespace {

namespace fs = std::filesystem;

// The error_code overloads keep a missing or unreadable path from throwing; it simply counts as no
// run folder.
bool IsRunFolder(const std::string &folder) {
    std::error_code failure;
    return fs::is_directory(folder, failure) && fs::exists(folder + "/INFO", failure);
}

std::string ProfileFolder(const std::string &profile) {
    return tarn::platform::ResolvePath(std::string("/") + kReportShare) + "/tarnreport/" + profile;
}

}  // namespace

bool FindRunFolder(const std::string &profile, const std::string &run, std::string &folder,
                   std::string &error) {
    if (run.find('/') != std::string::npos) {
        folder = run;
    } else if (!run.empty()) {
        folder = ProfileFolder(profile) + "/" + run;
    } else {
        static const std::regex kRunName("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}");
        std::string latest;
        std::error_code failure;
        for (const auto &entry : fs::directory_iterator(ProfileFolder(profile), failure)) {
            const std::string name = entry.path().filename().string();
            // The fields have fixed widths and run from year to second, so the greatest string is
            // also the latest time. Other names in the folder are passed over.
            if (std::regex_match(name, kRunName) && name > latest)
                latest = name;
        }
        if (latest.empty()) {
            error = "profile '" + profile + "' has no finished run";
            return false;
        }
        folder = ProfileFolder(profile) + "/" + latest;
    }
    if (!IsRunFolder(folder)) {
        error = "RUN " + run + ": not a finished run of profile '" + profile + "'";
        return false;
    }
    return true;
}

}  // namespace tarn::tool
