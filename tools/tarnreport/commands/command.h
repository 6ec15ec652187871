// The tool's commands: one file each, listed in one table (command_table.cpp). A command
// declares its options on its CLI11 sub-application and hands back the function that runs it
// once the command line has been parsed and the root prepared.
#ifndef TARN_TOOL_COMMAND_H
#define TARN_TOOL_COMMAND_H

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace tarn::tool {

// What every command is given: the prepared root (absolute, TARN_ROOT points at it).
struct ToolContext {
    std::string root;
};

// Returns an exit status (exit_status.h).
using CommandRun = std::function<int(const ToolContext &)>;

struct CommandDefinition {
    const char *name;
    const char *summary;
    CommandRun (*define)(CLI::App &command);
};

const std::vector<CommandDefinition> &CommandTable();

CommandRun DefineScanCommand(CLI::App &command);
CommandRun DefineShowCommand(CLI::App &command);
CommandRun DefineRunCommand(CLI::App &command);
CommandRun DefineShareCommand(CLI::App &command);
CommandRun DefineProfileCommand(CLI::App &command);
CommandRun DefineConfigCommand(CLI::App &command);
CommandRun DefineHistoryCommand(CLI::App &command);
CommandRun DefineStatusCommand(CLI::App &command);
CommandRun DefineExportCommand(CLI::App &command);
CommandRun DefineFleetCommand(CLI::App &command);
CommandRun DefineCacheCommand(CLI::App &command);
CommandRun DefineDiffCommand(CLI::App &command);
CommandRun DefinePruneCommand(CLI::App &command);
CommandRun DefineDedupeCommand(CLI::App &command);

}  // namespace tarn::tool

#endif
