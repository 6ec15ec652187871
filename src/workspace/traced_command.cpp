/*
 * Turns one argument list into two forms, a space-joined text for the trace and a null-terminated
 * vector for TLIBCExecv, whose result is returned as it comes.
 */
#include "workspace/traced_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "common/error_value.h"
#include "common/log.h"

namespace tarn {

int RunTracedCommand(const char *program, std::initializer_list<const char *> arguments) {
    const ErrorStep step(std::string("running ") + program);
    std::string command = program;
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const char *argument : arguments) {
        command += ' ';
        command += argument;
        argv.push_back(const_cast<char *>(argument));
    }
    argv.push_back(nullptr);
    TARN_TRACE("run cmd=%s\n\n", command.c_str());
    // Flushed before the program starts, so buffered output, the trace line included, precedes
    // what the program prints.
    std::fflush(stdout);
    return TLIBCExecv(program, TLIBC_EXEC_DEFAULT, argv.data());
}

}  // namespace tarn
