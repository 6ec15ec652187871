// Running a system program the way the report steps do: a trace line with the command, then
// the program from an argument list through the platform's process runner, never a shell.
#ifndef TARN_WORKSPACE_TRACED_COMMAND_H
#define TARN_WORKSPACE_TRACED_COMMAND_H

#include <initializer_list>

namespace tarn {

// Prints "(file:line)run cmd=<program> <arguments>\n\n" to standard output, runs the program
// (argv[0] is the program itself) and waits for it. Its exit status, or -1 when it could not
// be run or was killed.
int RunTracedCommand(const char *program, std::initializer_list<const char *> arguments);

}  // namespace tarn

#endif
