/*
 * Builds the parser in one pass: the global options first, then a subcommand for each row of
 * CommandTable(), stored beside the function its definer returns. The options write into the
 * CommandLine object when parsing happens, so that object must outlive the parse and stay at one
 * address, which is why it lives on the heap.
 */
#include "commands/command_line.h"

namespace tarn::tool {

namespace {

constexpr const char *kDescription =
    "Storage reports of folder trees: totals by share, folder, owner and type, the largest,\n"
    "newest, oldest and untouched files, and duplicate files confirmed by their content.";

}  // namespace

const char *ToolVersion() {
    return TARN_TOOL_VERSION;
}

std::unique_ptr<CommandLine> DefineCommandLine() {
    auto line = std::make_unique<CommandLine>();
    CLI::App &app = line->app;
    app.description(kDescription);
    app.name("tarnreport");
    app.require_subcommand(1);
    // Must precede add_subcommand: a subcommand copies this setting when created, and it lets
    // --root follow the command's name.
    app.fallthrough();
    app.set_version_flag("--version", std::string("tarnreport ") + ToolVersion(),
                         "print the version and exit");
    app.add_option("--root", line->rootOption,
                   "folder that holds the configuration, the shares and the reports (default: "
                   "$TARN_ROOT, else $XDG_DATA_HOME/tarnreport, else ~/.local/share/tarnreport)")
        ->type_name("DIR");
    for (const CommandDefinition &definition : CommandTable()) {
        CLI::App *command = app.add_subcommand(definition.name, definition.summary);
        line->commands.emplace_back(command, definition.define(*command));
    }
    return line;
}

}  // namespace tarn::tool
