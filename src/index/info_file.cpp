// The INFO file marks a run folder as holding a scan database of the current format (separate
// table files); folders of older runs hold a single analyzer.db instead. Other programs read
// INFO back: its keys and values do not change.
#include <cstring>
#include <string>

#include <tarnreport/options.h>

#include "common/error_value.h"
#include "common/log.h"

namespace {

constexpr const char *kLineFormat = "%s=\"%s\"\n";
constexpr const char *kFormatVersion = "2";

enum DBType : int {
    kNoDatabase = 0,
    kSingleFileDatabase = 1,  // analyzer.db
    kTableFilesDatabase = 2,  // INFO
};

[[nodiscard]] bool SetInfoValue(const std::string &file, const char *key, const char *value) {
    if (TLIBCFileSetKeyValue(file.c_str(), key, value, kLineFormat) == 0)
        return true;
    return false;
}

}  // namespace

extern "C" int InitDBInfoFile(TLIBC_SZHASH *pProfile) {
    const tarn::ErrorStep step("writing the INFO file");
    const char *runFolder =
        pProfile == nullptr ? nullptr : TLIBCSzHashGetValue(pProfile, "real_path_date");
    const char *dupFind =
        pProfile == nullptr ? nullptr : TLIBCSzHashGetValue(pProfile, "duplicate_dupfind");
    if (runFolder == nullptr) {
        TARN_LOG(tarn::kLogError, "get db dir path failed");
        return 0;
    }
    // The whole path, however long: a path cut to a fixed buffer would name another file.
    const std::string file = std::string(runFolder) + "/INFO";
    // Both in one write of the file.
    const char *const keys[] = {"version", "full_comparison"};
    const char *const values[] = {kFormatVersion, "false"};
    if (TLIBCFileSetKeyValues(file.c_str(), keys, values, 2, kLineFormat) != 0) {
        TARN_LOG(tarn::kLogError, "failed to set key value.");
        return -1;
    }
    // Only the exact word turns the search off, whatever the case rules of other keys.
    const bool findDup = dupFind == nullptr || std::strcmp(dupFind, "false") != 0;
    if (!SetInfoValue(file, "find_dup", findDup ? "true" : "false")) {
        TARN_LOG(tarn::kLogMinor, "failed to set key value.");
    }
    return 0;
}

extern "C" int TarnDarCheckDBType(TLIBC_SZHASH *pProfile, const char *szRunName, int *pType) {
    if (pProfile == nullptr || szRunName == nullptr || pType == nullptr) {
        TARN_LOG(tarn::kLogError, "Bad parameters");
        return -1;
    }
    const char *profileFolder = TLIBCSzHashGetValue(pProfile, "real_path_profile");
    if (profileFolder == nullptr) {
        TARN_LOG(tarn::kLogError, "get profile path failed\n");
        return -1;
    }
    *pType = kNoDatabase;
    const std::string runFolder = std::string(profileFolder) + "/" + szRunName;
    if (!TLIBCFileExist(runFolder.c_str())) {
        TARN_LOG(tarn::kLogError, "access path %s failed\n", runFolder.c_str());
        return -1;
    }
    if (TLIBCFileExist((runFolder + "/INFO").c_str())) {
        *pType = kTableFilesDatabase;
    } else if (TLIBCFileExist((runFolder + "/analyzer.db").c_str())) {
        *pType = kSingleFileDatabase;
    }
    return 0;
}
