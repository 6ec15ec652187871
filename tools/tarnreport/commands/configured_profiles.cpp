/*
 * Finds the configuration file through the platform's path resolution and asks the library for the
 * profile names. Nothing is cached: each lookup enumerates the profiles again, so it sees those
 * just added or removed.
 */
#include "commands/configured_profiles.h"

#include <algorithm>
#include <memory>

#include <tarn/env.h>
#include <tarn/tlibc.h>
#include <tarnreport/profiles.h>

#include "common/name_escape.h"

namespace tarn::tool {

std::string ConfigFilePath() {
    return tarn::platform::ResolvePath("/usr/tarn/etc/tarnreport.conf");
}

std::vector<std::string> ConfiguredProfiles() {
    std::unique_ptr<TLIBC_SZLIST, decltype(&TLIBCSzListFree)> list(TLIBCSzListAlloc(64),
                                                                   TLIBCSzListFree);
    std::vector<std::string> names;
    // The enumeration takes the pointer's address and may replace the list, so ownership is given
    // up before the call and taken back after it.
    TLIBC_SZLIST *handle = list.release();
    const int listed = handle != nullptr ? TarnDarEnumProfile(&handle, 0) : -1;
    list.reset(handle);
    if (listed != 0)
        return names;
    for (int i = 0; i < list->nCount; ++i)
        names.emplace_back(TLIBCSzListGet(list.get(), i));
    return names;
}

bool ProfileConfigured(const std::string &name) {
    const std::vector<std::string> names = ConfiguredProfiles();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string NoSuchProfile(const std::string &name) {
    return "profile '" + EscapeName(name) + "' does not exist";
}

}  // namespace tarn::tool
