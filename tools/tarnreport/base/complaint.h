// The one way a command complains: "<command>: <message>" on standard error, through the
// message stream, where <command> is the command line's command as CLI11 parsed it
// ("tarnreport profile set"), so that no message can name another command than the one that
// runs.
#ifndef TARN_TOOL_COMPLAINT_H
#define TARN_TOOL_COMPLAINT_H

#include <string>

namespace tarn::tool {

// Set by main once the command line is parsed; "tarnreport" until then.
void SetCommandName(const std::string &name);
const std::string &CommandName();

// Writes the command's name, ": " and the formatted message (which ends with its line break).
void Complain(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarn::tool

#endif
