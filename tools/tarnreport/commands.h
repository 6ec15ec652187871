// The tool's commands, one file each; main() picks one by its name.
#ifndef TARN_TOOL_COMMANDS_H
#define TARN_TOOL_COMMANDS_H

namespace tarn::tool {

struct Command {
    const char *name;
    const char *usage;
    const char *summary;
    int (*run)(int argc, char **argv);  // argv[0] is the command's name
};

int RunScan(int argc, char **argv);

}  // namespace tarn::tool

#endif
