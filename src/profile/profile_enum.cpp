// Listing the profiles: the section names of the configuration file.
#include <tarnreport/profiles.h>

#include "common/log.h"
#include "profile/config_file.h"

// Fills the caller's list with the section names, then takes the global section out unless
// blIncludeGlobal is nonzero. An enumeration that fails or finds nothing also gives 0, so -1 means
// only a missing list or a failed removal.
extern "C" int TarnDarEnumProfile(TLIBC_SZLIST **ppList, int blIncludeGlobal) {
    if (ppList == nullptr || *ppList == nullptr) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    const std::string file = tarn::profile::ConfigFilePath();
    if (TLIBCFileEnumSection(file.c_str(), ppList) <= 0)
        return 0;
    if (blIncludeGlobal != 0 || (*ppList)->nCount == 0)
        return 0;
    if (TLIBCSzListFind(*ppList, tarn::profile::kGlobalSection) < 0)
        return 0;
    if (TLIBCSzListRemove(*ppList, tarn::profile::kGlobalSection) == 0) {
        TARN_LOG(tarn::kLogError, "remove global from list failed\n");
        return -1;
    }
    return 0;
}
