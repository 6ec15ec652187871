// What a fresh root holds before the first command: the configuration with its report
// location, the share that holds the report tree, the report database's schema, the mail
// templates and the interface texts. The texts are built into the tool, so that nothing needs
// installing.
#ifndef TARN_TOOL_DEFAULT_ROOT_H
#define TARN_TOOL_DEFAULT_ROOT_H

#include <string>

namespace tarn::tool {

// The share that holds the report tree unless the configuration names another.
constexpr const char *kReportShare = "reports";

// Writes every default file that the root does not hold yet; files already there are the
// user's and stay. False with a message in error when one cannot be written.
bool SetUpDefaults(const std::string &root, std::string &error);

}  // namespace tarn::tool

#endif
