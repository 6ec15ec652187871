// Creating a run's folders, and removing the running folders that unfinished runs left. The
// report tree lies in a share that other users may write: its folders are made and opened from
// their parents without following a link, and only running folders this user made go.
#include <tarnreport/workspace.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

#include <tarn/trusted_folders.h>

#include "common/error_value.h"
#include "common/log.h"
#include "workspace/report_tree.h"

namespace tarn::workspace {

namespace {

constexpr const char *kRunningPrefix = "tmp.";
// What a run that was interrupted while it removed its folder leaves (the folder moves aside
// first).
constexpr const char *kAbandonedSuffix = ".abandoned";

// "YYYY-MM-DD_HH-MM-SS": the shape of a run time.
bool IsRunTime(const std::string &text) {
    static const std::string shape = "dddd-dd-dd_dd-dd-dd";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    return true;
}

// A name that a run gives its running folder: "tmp." and the run time, or that moved aside.
bool IsRunningName(const std::string &name) {
    if (name.rfind(kRunningPrefix, 0) != 0)
        return false;
    std::string time = name.substr(std::string(kRunningPrefix).size());
    const std::string suffix = kAbandonedSuffix;
    if (time.size() > suffix.size() &&
        time.compare(time.size() - suffix.size(), suffix.size(), suffix) == 0) {
        time.resize(time.size() - suffix.size());
    }
    return IsRunTime(time);
}

// Why the entry name of the profile folder is not a running folder of this user's, or "".
std::string NotOurs(int profileFolder, const std::string &name, const std::string &shown) {
    struct stat status {};
    if (::fstatat(profileFolder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return "cannot examine " + shown;
    if (S_ISLNK(status.st_mode))
        return shown + " is a symbolic link";
    if (!S_ISDIR(status.st_mode))
        return shown + " is not a folder";
    if (status.st_uid != ::geteuid())
        return shown + " belongs to another user";
    return "";
}

}  // namespace

}  // namespace tarn::workspace

using tarn::kLogError;
using tarn::kLogMinor;

extern "C" int TarnDarOpenReportFolder(TLIBC_SZHASH *pProfile, const char *szKey, int blCreate) {
    if (pProfile == nullptr || szKey == nullptr) {
        TARN_LOG(kLogError, "bad parameter\n");
        return -1;
    }
    const char *path = TLIBCSzHashGetValue(pProfile, szKey);
    if (path == nullptr || *path == '\0') {
        TARN_LOG(kLogError, "TLIBCSzHashGetValue failed [%s]\n", szKey);
        return -1;
    }
    std::string problem;
    const int fd = tarn::workspace::OpenReportFolder(pProfile, path, blCreate != 0, problem);
    if (fd < 0) {
        const int error = errno;
        const tarn::ErrorStep step("opening the report tree");
        TARN_LOG(kLogError, "report folder refused: %s\n", problem.c_str());
        tarn::RecordReason(problem);
        errno = error;
    }
    return fd;
}

extern "C" int TarnDarReportCreateTmp(const char *szProfile, TLIBC_SZHASH *pProfile) {
    const tarn::ErrorStep step("creating the run's folders");
    if (szProfile == nullptr || *szProfile == '\0' || pProfile == nullptr) {
        TARN_LOG(kLogError, "bad parameter\n");
        return 0;
    }
    for (const char *key : {"real_path_lang", "real_path_date", "real_path_csv"}) {
        const int fd = TarnDarOpenReportFolder(pProfile, key, 1);
        if (fd < 0)
            return 0;
        ::close(fd);
    }
    return 1;
}

// The running folders are found by reading the profile folder, opened without following a
// link; each goes only when it has a running folder's name, is a folder, not a link, and
// belongs to this user, and it is removed by descriptors, never through a link inside it.
extern "C" void TarnDarReportCleanTmp(const char *szProfile, TLIBC_SZHASH *pProfile) {
    if (szProfile == nullptr || *szProfile == '\0' || pProfile == nullptr) {
        TARN_LOG(kLogError, "bad parameter");
        return;
    }
    const char *profilePath = TLIBCSzHashGetValue(pProfile, "real_path_profile");
    if (profilePath == nullptr || *profilePath == '\0')
        return;
    std::string problem;
    const int folder = tarn::workspace::OpenReportFolder(pProfile, profilePath, false, problem);
    if (folder < 0) {
        // A profile's first run finds no folder yet.
        if (errno != ENOENT)
            TARN_LOG(kLogError, "running folders not removed: %s\n", problem.c_str());
        return;
    }
    std::vector<std::string> names;
    if (!tarn::platform::ListFolderNames(folder, names))
        TARN_LOG_ERRNO(kLogMinor, "cannot read %s\n", profilePath);
    for (const std::string &name : names) {
        if (!tarn::workspace::IsRunningName(name))
            continue;
        const std::string shown = std::string(profilePath) + "/" + name;
        const std::string refusal = tarn::workspace::NotOurs(folder, name, shown);
        if (!refusal.empty()) {
            TARN_LOG(kLogMinor, "not removed: %s\n", refusal.c_str());
            continue;
        }
        TARN_TRACE("remove %s\n\n", shown.c_str());
        if (!tarn::platform::RemoveTreeAt(folder, name))
            TARN_LOG_ERRNO(kLogMinor, "cannot remove %s\n", shown.c_str());
    }
    ::close(folder);
}
