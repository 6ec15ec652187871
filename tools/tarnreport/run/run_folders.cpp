/*
 * Finds a profile's runs by asking the library where the profile's folder is and reading what lies
 * there. A finished run is a folder that holds INFO; a running one has a name beginning with
 * "tmp.". No state is kept between calls: each function that needs the profile's folder makes its
 * own hash, which ProfileFolder fills and GetKey reads.
 */
#include "run/run_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include <tarnreport/workspace.h>

#include "base/failure_cause.h"
#include "base/profile_hash.h"
#include "run/run_log.h"

namespace tarn::tool {

namespace {

namespace fs = std::filesystem;

bool IsRunFolder(const std::string &folder) {
    std::error_code failure;
    // The error_code overloads make a missing or unreadable folder count as no run instead of
    // throwing.
    return fs::is_directory(folder, failure) && fs::exists(folder + "/INFO", failure);
}

// The profile's folder in the report tree, wherever the report location puts it.
std::string ProfileFolder(const std::string &profile, HashPtr &paths) {
    WithHandle(paths, [&profile](TLIBC_SZHASH **handle) {
        return TarnDarInitRealPath(profile.c_str(), handle);
    });
    // Callers take an empty result as there being no report location.
    return GetKey(paths, "real_path_profile");
}

// A finished run's name: its time, "YYYY-MM-DD_HH-MM-SS".
bool IsRunName(const std::string &name) {
    static const std::string kPattern = "dddd-dd-dd_dd-dd-dd";
    if (name.size() != kPattern.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
        // A 'd' in kPattern accepts any digit and every other character only itself. Just the
        // shape is tested: "2027-13-99_10-00-00" passes.
        if (kPattern[i] == 'd' ? !digit : name[i] != kPattern[i])
            return false;
    }
    return true;
}

}  // namespace

bool KilledRunLeft(const std::string &profile) {
    HashPtr paths = NewHash();
    const std::string folder = ProfileFolder(profile, paths);
    if (folder.empty())
        return false;
    // A live run has a running folder too, so what is found below means a killed run only while
    // nobody holds the lock.
    if (ProfileFolderLocked(profile))
        return false;
    std::error_code failure;
    for (const auto &entry : fs::directory_iterator(folder, failure)) {
        if (entry.path().filename().string().rfind("tmp.", 0) == 0)
            return true;
    }
    return false;
}

bool ListRunFolders(const std::string &profile, std::string &profileFolder,
                    std::vector<std::string> &runs, std::string &error) {
    HashPtr paths = NewHash();
    profileFolder = ProfileFolder(profile, paths);
    if (profileFolder.empty()) {
        error = "no report location: " + LibraryCause();
        return false;
    }
    runs.clear();
    std::error_code failure;
    // Stepping with increment(failure) keeps a read error from throwing; it ends the loop, and the
    // names found so far are returned.
    for (fs::directory_iterator entry(profileFolder, failure), end; !failure && entry != end;
         entry.increment(failure)) {
        const std::string name = entry->path().filename().string();
        if (IsRunName(name) && !entry->is_symlink(failure) && IsRunFolder(entry->path().string()))
            runs.push_back(name);
    }
    // The names have a fixed width with the largest unit first, so text order is time order.
    std::sort(runs.begin(), runs.end());
    return true;
}

bool ProfileFolderLocked(const std::string &profile) {
    HashPtr paths = NewHash();
    const std::string folder = ProfileFolder(profile, paths);
    if (folder.empty())
        return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    // A shared lock is refused only while another process holds an exclusive one; LOCK_NB makes
    // that an immediate EWOULDBLOCK, and a signal just repeats the attempt.
    while ((result = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool locked = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

std::string ProfileOfRunFolder(const std::string &folder) {
    fs::path path(folder);
    if (!path.has_filename())
        path = path.parent_path();
    return path.parent_path().filename().string();
}

bool FindRunFolder(const std::string &profile, const std::string &run, std::string &folder,
                   std::string &error) {
    HashPtr paths = NewHash();
    if (run.find('/') != std::string::npos) {
        // A path is taken as it stands. Otherwise the next condition also fills paths, which both
        // later branches read, so it must come before them.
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
