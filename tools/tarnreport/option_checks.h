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
// "..", without "/", "[", "]" or control characters.
CLI::Validator ProfileName();

// KEY=VALUE with a key of lower-case letters, digits and "_".
CLI::Validator KeyAssignment();

// The reason a profile name cannot be used, or "" when it can.
std::string ProfileNameProblem(const std::string &name);

}  // namespace tarn::tool

#endif
