#include "run/run_folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include <tarnreport/workspace.h>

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

// A descriptor closed with its owner.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

}  // namespace

bool KilledRunLeft(const std::string &profile) {
    HashPtr paths = NewHash();
    const std::string folder = ProfileFolder(profile, paths);
    if (folder.empty())
        return false;
    const Descriptor profileFolder(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (profileFolder.fd < 0 || ::flock(profileFolder.fd, LOCK_SH | LOCK_NB) != 0)
        return false;
    std::error_code failure;
    for (const auto &entry : fs::directory_iterator(folder, failure)) {
        if (entry.path().filename().string().rfind("tmp.", 0) == 0)
            return true;
    }
    return false;
}

bool FindRunFolder(const std::string &profile, const std::string &run, std::string &folder,
                   std::string &error) {
    HashPtr paths = NewHash();
    if (run.find('/') != std::string::npos) {
        folder = run;
    } else if (ProfileFolder(profile, paths).empty()) {
        error = "no report location: " + LastLoggedFailure();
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
