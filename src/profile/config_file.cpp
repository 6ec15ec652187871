/*
 * Resolves where the configuration file lies and tests whether a text can serve as a profile name.
 */
#include "profile/config_file.h"

#include <cstring>

#include <tarn/env.h>

namespace tarn::profile {

std::string ConfigFilePath() {
    return platform::ResolvePath("/usr/tarn/etc/tarnreport.conf");
}

bool IsValidProfileName(const char *szProfile) {
    if (szProfile == nullptr || *szProfile == '\0' || std::strcmp(szProfile, ".") == 0 ||
        std::strcmp(szProfile, "..") == 0) {
        return false;
    }
    for (const char *p = szProfile; *p != '\0'; ++p) {
        // Where char is signed, a byte above 0x7F would be negative and fail the < 0x20 test,
        // refusing UTF-8 names.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '[' || c == ']')
            return false;
    }
    return true;
}

}  // namespace tarn::profile
