// The tool's whole command line as CLI11 defines it: --root, --version and every command of
// the command table. The program parses with it; the build generates the manual page and the
// bash completion from the same definitions (tools/cli_docs/).
#ifndef TARN_TOOL_COMMAND_LINE_H
#define TARN_TOOL_COMMAND_LINE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/command.h"

namespace tarn::tool {

// The package's version ("0.1.0").
const char *ToolVersion();

struct CommandLine {
    CLI::App app;
    std::string rootOption;
    std::vector<std::pair<CLI::App *, CommandRun>> commands;
};

std::unique_ptr<CommandLine> DefineCommandLine();

}  // namespace tarn::tool

#endif
