#include "workspace/report_tree.h"

#include <sys/stat.h>

#include <cerrno>

#include <tarn/services.h>
#include <tarn/trusted_folders.h>

namespace tarn::workspace {

namespace {

std::string Value(const TLIBC_SZHASH *pProfile, const char *key) {
    const char *value = TLIBCSzHashGetValue(pProfile, key);
    return value != nullptr ? value : "";
}

std::string ParentOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool Below(const std::string &path, const std::string &folder) {
    return !folder.empty() && path.size() > folder.size() + 1 &&
           path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The nearest folder above path that exists.
std::string ExistingAncestor(const std::string &path) {
    std::string folder = ParentOf(path);
    struct stat status {};
    while (folder != "/" && folder != "." &&
           (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))) {
        folder = ParentOf(folder);
    }
    return folder;
}

// The path of the share that report_location names, or "".
std::string ReportSharePath(const TLIBC_SZHASH *pProfile) {
    const std::string location = Value(pProfile, "report_location");
    char path[4096] = "";
    if (location.empty() ||
        TARNSharePathGet(location.substr(0, location.find('/')).c_str(), path, sizeof path) < 0) {
        return "";
    }
    return path;
}

// The folder the walk starts from: the report location's share, which the administrator
// registered (the folder inside it is walked too), else the report location. A caller that set
// the run's keys without them has the folders that exist above path trusted.
std::string TrustedBase(const TLIBC_SZHASH *pProfile, const std::string &path) {
    const std::string share = ReportSharePath(pProfile);
    if (Below(path, share))
        return share;
    const std::string location = Value(pProfile, "real_path_location");
    if (Below(path, location))
        return location;
    const std::string base = Value(pProfile, "real_path_base");
    if (!base.empty() && Below(path, ParentOf(base)))
        return ParentOf(base);
    return ExistingAncestor(path);
}

}  // namespace

bool ReportModes(const TLIBC_SZHASH *pProfile, platform::CreationModes &modes,
                 std::string &problem) {
    if (!platform::ModesForGroup(Value(pProfile, "report_group"), modes, problem)) {
        problem = "report_group: " + problem;
        return false;
    }
    return true;
}

int OpenReportFolder(const TLIBC_SZHASH *pProfile, const std::string &path, bool create,
                     std::string &problem) {
    platform::CreationModes modes;
    if (create && !ReportModes(pProfile, modes, problem))
        return -1;
    const std::string base = TrustedBase(pProfile, path);
    return platform::OpenTrustedFolder(base, path.substr(base.size()), create ? &modes : nullptr,
                                       platform::LinkRule::kRefuse, problem);
}

}  // namespace tarn::workspace
