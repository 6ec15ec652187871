// Creating a run's folders, and removing the running folders that unfinished runs left.
#include <tarnreport/workspace.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/error_value.h"
#include "common/log.h"
#include "common/sz_handles.h"

namespace tarn::workspace {

namespace {

constexpr const char *kRunningPrefix = "tmp.";
constexpr int kListRoom = 512;

// Runs the program with one option and a path, after the trace line of the command.
// A program that cannot be started is noted for the error value: the caller finds the
// folders missing and asks why.
void RunOnPath(const char *program, const char *name, const char *option, const std::string &path) {
    const ErrorStep step(std::string("running ") + program);
    TARN_TRACE("run cmd=%s\n\n", (std::string(program) + " " + option + " " + path).c_str());
    if (TLIBCExecl(program, TLIBC_EXEC_DEFAULT, name, option, path.c_str(), nullptr) < 0)
        TARN_LOG(kLogMinor, "cannot run %s", program);
}

// A folder itself, not a symbolic link to one.
bool IsRealFolder(const std::string &path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() ==
           std::filesystem::file_type::directory;
}

}  // namespace

}  // namespace tarn::workspace

using tarn::kLogError;

extern "C" int TarnDarReportCreateTmp(const char *szProfile, TLIBC_SZHASH *pProfile) {
    const tarn::ErrorStep step("creating the run's folders");
    if (szProfile == nullptr || *szProfile == '\0' || pProfile == nullptr) {
        TARN_LOG(kLogError, "bad parameter\n");
        return 0;
    }
    for (const char *key : {"real_path_lang", "real_path_date", "real_path_csv"}) {
        const char *path = TLIBCSzHashGetValue(pProfile, key);
        if (path == nullptr || *path == '\0') {
            TARN_LOG(kLogError, "TLIBCSzHashGetValue failed [%s]\n", key);
            return 0;
        }
        tarn::workspace::RunOnPath("/bin/mkdir", "mkdir", "-p", path);
    }
    return 1;
}

// The running folders are found by reading the profile folder, not by parsing the output of
// find: a folder name may hold a newline, which would split it into other paths.
extern "C" void TarnDarReportCleanTmp(const char *szProfile, TLIBC_SZHASH *pProfile) {
    if (szProfile == nullptr || *szProfile == '\0' || pProfile == nullptr) {
        TARN_LOG(kLogError, "bad parameter");
        return;
    }
    const char *profilePath = TLIBCSzHashGetValue(pProfile, "real_path_profile");
    if (profilePath == nullptr || *profilePath == '\0')
        return;
    tarn::SzList names(TLIBCSzListAlloc(tarn::workspace::kListRoom));
    if (!names) {
        TARN_LOG(kLogError, "malloc list failed\n");
        return;
    }
    if (TLIBCFileEnumDir(profilePath, 0, names.address(), 0) < 0) {
        // A profile's first run finds no folder yet.
        if (TLIBCErrGet() != TLIBC_ERR_NOT_FOUND)
            TARN_LOG(kLogError, "failed to enum dir, path[%s]\n", profilePath);
        return;
    }
    for (int i = 0; i < names.get()->nCount; ++i) {
        const std::string name = TLIBCSzListGet(names.get(), i);
        const std::string path = std::string(profilePath) + "/" + name;
        if (name.rfind(tarn::workspace::kRunningPrefix, 0) == 0 &&
            tarn::workspace::IsRealFolder(path)) {
            tarn::workspace::RunOnPath("/bin/rm", "rm", "-rf", path);
        }
    }
}
