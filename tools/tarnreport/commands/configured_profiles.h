// The configuration file as the commands reach it, and the profiles it holds.
#ifndef TARN_TOOL_CONFIGURED_PROFILES_H
#define TARN_TOOL_CONFIGURED_PROFILES_H

#include <string>
#include <vector>

namespace tarn::tool {

// tarnreport.conf below the root.
std::string ConfigFilePath();

// The profile sections of the configuration file in file order, "global" left out.
std::vector<std::string> ConfiguredProfiles();
bool ProfileConfigured(const std::string &name);

// The message for a profile that is not configured.
std::string NoSuchProfile(const std::string &name);

}  // namespace tarn::tool

#endif
