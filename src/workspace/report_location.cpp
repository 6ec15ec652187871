// The report tree's paths, derived from report_location, the profile name and the run time.
#include <tarnreport/time_list.h>
#include <tarnreport/workspace.h>

#include <string>

#include <tarn/services.h>

#include "common/error_value.h"
#include "common/log.h"
#include "profile/config_file.h"

namespace tarn::workspace {

namespace {

// Turns the configured report location into full paths and leaves them as real_path_* keys in the
// caller's profile hash. TarnDarInitLocation sets the folders that do not depend on a profile;
// TarnDarInitRealPath runs it first, reads real_path_base back from the hash and adds the folders
// of one profile and one run. No folder is created here. A failure part way leaves the keys set so
// far in the hash, so callers must go by the return value.
constexpr size_t kPathRoom = 4096;  // the paths' buffers at the C boundary
constexpr int kRunTimeRoom = 128;

// Sets key to path; false after the message.
bool SetPath(TLIBC_SZHASH **ppProfile, const char *key, const std::string &path) {
    // A path of 4095 characters passes and one of 4096 is refused, since the terminating null
    // needs the last byte of a kPathRoom buffer.
    if (path.size() >= kPathRoom) {
        TARN_LOG(kLogError, "path too long, key=%s\n", key);
        return false;
    }
    if (TLIBCSzHashSetValue(ppProfile, key, path.c_str()) < 0) {
        TARN_LOG(kLogError, "set key failed [%s]\n", key);
        return false;
    }
    return true;
}

std::string Joined(const std::string &path, const std::string &name) {
    return path + "/" + name;
}

// Whether a folder below a share stays below it: no ".." among its segments.
bool StaysBelow(const std::string &folder) {
    size_t start = 0;
    for (;;) {
        const size_t slash = folder.find('/', start);
        // Whole segments are compared, so "..a" passes while "a/../b" fails: its second round has
        // start 2 and slash 4 and compares exactly "..". After a trailing slash start equals the
        // size, which compare still accepts as an empty segment.
        if (folder.compare(start, slash == std::string::npos ? std::string::npos : slash - start,
                           "..") == 0) {
            return false;
        }
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

}  // namespace

}  // namespace tarn::workspace

using tarn::kLogError;
using tarn::workspace::Joined;
using tarn::workspace::SetPath;
using tarn::workspace::StaysBelow;

extern "C" int TarnDarInitLocation(TLIBC_SZHASH **ppProfile) {
    const tarn::ErrorStep step("reading the report location");
    if (ppProfile == nullptr || *ppProfile == nullptr) {
        TARN_LOG(kLogError, "bad parameter\n");
        return -1;
    }
    const std::string file = tarn::profile::ConfigFilePath();
    if (TLIBCFileGetSection(file.c_str(), tarn::profile::kGlobalSection, ppProfile) < 1) {
        TARN_LOG(kLogError, "get global setting failed\n");
        return -1;
    }
    const char *location = TLIBCSzHashGetValue(*ppProfile, "report_location");
    if (location == nullptr) {
        TARN_LOG(kLogError, "get target path failed\n");
        return -1;
    }
    // A copy, so nothing below relies on the hash's own pointer once SetPath writes to the hash.
    const std::string target = std::string(location).substr(0, tarn::workspace::kPathRoom - 1);
    const size_t slash = target.find('/');
    const std::string share = target.substr(0, slash);
    // The reports are written, and old ones removed, below this folder: it must not leave the
    // share.
    if (slash != std::string::npos && !StaysBelow(target.substr(slash + 1))) {
        TARN_LOG(kLogError, "report location leaves its share [%s]\n", target.c_str());
        return -1;
    }
    const tarn::ErrorStep shareStep("finding the share " + share + " of the report location");
    char sharePath[tarn::workspace::kPathRoom] = {};
    // An empty path counts as a failure too: with a location that names just a share, the base
    // would otherwise become "/tarnreport".
    if (TARNSharePathGet(share.c_str(), sharePath, sizeof sharePath) < 0 || *sharePath == '\0') {
        TARN_LOG(kLogError, "cannot get share path, share=%s\n", share.c_str());
        return -1;
    }
    // With "web/reports" and a share at /vol/web this gives /vol/web/reports, and the base becomes
    // /vol/web/reports/tarnreport; plain "web" gives /vol/web itself.
    const std::string locationPath =
        slash == std::string::npos ? sharePath : Joined(sharePath, target.substr(slash + 1));
    const std::string base = Joined(locationPath, "tarnreport");
    const bool set = SetPath(ppProfile, "real_path_location", locationPath) &&
                     SetPath(ppProfile, "real_path_base", base) &&
                     SetPath(ppProfile, "real_path_template", Joined(base, "template")) &&
                     SetPath(ppProfile, "real_path_lang", Joined(base, "lang"));
    return set ? 0 : -1;
}

extern "C" int TarnDarInitRealPath(const char *szProfile, TLIBC_SZHASH **ppProfile) {
    const tarn::ErrorStep step("deriving the run's folders");
    // The name becomes a folder below the base, so it is checked before anything is read or set.
    if (!tarn::profile::IsValidProfileName(szProfile) || ppProfile == nullptr ||
        *ppProfile == nullptr) {
        TARN_LOG(kLogError, "bad parameter\n");
        return -1;
    }
    if (TarnDarInitLocation(ppProfile) != 0) {
        TARN_LOG(kLogError, "get report location failed\n");
        return -1;
    }
    const char *base = TLIBCSzHashGetValue(*ppProfile, "real_path_base");
    if (base == nullptr || *base == '\0') {
        TARN_LOG(kLogError, "get tarnreport path failed\n");
        return -1;
    }
    const std::string profilePath = Joined(base, szProfile);
    if (!SetPath(ppProfile, "real_path_profile", profilePath))
        return -1;
    char runTime[tarn::workspace::kRunTimeRoom] = {};
    if (TarnDarGetTimeString(runTime, sizeof runTime) != 0) {
        TARN_LOG(kLogError, "get report time failed\n");
        return -1;
    }
    // Both folders take their name from the one runTime string, so they share a parent and differ
    // only by the "tmp." prefix. The csv folder has a key for the running folder alone.
    const std::string finalFolder = Joined(profilePath, runTime);
    const std::string runningFolder = Joined(profilePath, std::string("tmp.") + runTime);
    const bool set =
        SetPath(ppProfile, "real_path_date_final", finalFolder) &&
        SetPath(ppProfile, "real_path_report_final", Joined(finalFolder, "report.html")) &&
        SetPath(ppProfile, "real_path_date", runningFolder) &&
        SetPath(ppProfile, "real_path_report", Joined(runningFolder, "report.html")) &&
        SetPath(ppProfile, "real_path_csv", Joined(runningFolder, "csv"));
    return set ? 0 : -1;
}
