// tarnreport: the command-line tool over the report library.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

using tarn::tool::Command;

constexpr Command kCommands[] = {
    {"scan", "scan [options] PATH...",
     "build a scan database of the folder trees, find duplicates, print a summary",
     tarn::tool::RunScan},
};

int Usage(FILE *out) {
    std::fprintf(out, "usage: tarnreport COMMAND [options]\n\ncommands:\n");
    for (const Command &command : kCommands) {
        std::fprintf(out, "  %-28s %s\n", command.usage, command.summary);
    }
    std::fprintf(out, "\n'tarnreport COMMAND --help' describes a command's options.\n");
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return Usage(stderr);
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        return Usage(stdout);
    }
    for (const Command &command : kCommands) {
        if (std::strcmp(argv[1], command.name) == 0)
            return command.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "tarnreport: unknown command '%s'\n", argv[1]);
    return Usage(stderr);
}
