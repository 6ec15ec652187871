// The configuration file of the profiles and the global settings, and the names it accepts.
#ifndef TARN_PROFILE_CONFIG_FILE_H
#define TARN_PROFILE_CONFIG_FILE_H

#include <string>

namespace tarn::profile {

// /usr/tarn/etc/tarnreport.conf below the root.
std::string ConfigFilePath();

// The line format of every key line the library writes into it.
constexpr const char *kSectionLineFormat = "\t%s = %s\n";

// The section holding the settings shared by all profiles.
constexpr const char *kGlobalSection = "global";

// Whether a profile name may become a section name and a folder name: not empty, not "." or
// "..", and without "/", "[", "]" or control characters. A name with any of these would name
// another folder or read back as another section.
bool IsValidProfileName(const char *szProfile);

}  // namespace tarn::profile

#endif
