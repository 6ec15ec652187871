// Checks of option values whose messages name what is wrong with the value; CLI11 puts the
// option's name in front ("--limit: 99999 is more than 5000").
#ifndef TARN_TOOL_OPTION_CHECKS_H
#define TARN_TOOL_OPTION_CHECKS_H

#include <string>

#include <CLI/CLI.hpp>

namespace tarn::tool {

// A whole decimal number from min to max.
CLI::Validator CountBetween(long long min, long long max);

// A profile name that can name a folder and a configuration section: not empty, not "." or
// "..", not "global" (the section of the settings every profile shares), without "/", "[",
// "]" or control characters.
CLI::Validator ProfileName();

// A share name the share registry can hold: not empty, without a line break, "/", "[" or
// "]", without white space at either end.
CLI::Validator ShareName();

// KEY=VALUE for a profile: a known key and a value it accepts (setting_keys.h).
CLI::Validator ProfileSetting();

// A glob for exclude_patterns: one that parses, without "," (the list's separator).
CLI::Validator ExcludeGlob();

// The reason a profile name cannot be used, or "" when it can.
std::string ProfileNameProblem(const std::string &name);

// The reason a text cannot be a configuration key or value, or "" when it can.
std::string ConfigKeyProblem(const std::string &key);
std::string ConfigValueProblem(const std::string &value);

}  // namespace tarn::tool

#endif
