// tarnreport: storage reports of folder trees, the calling program of the report library.
#include <sys/stat.h>

#include <cstdio>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/command_line.h"
#include "run/interruption.h"
#include "run/run_log.h"
#include "setup/tool_root.h"

namespace {

using namespace tarn::tool;

// The command whose options were being read when a parse error came, for the hint.
std::string CommandPath(const CLI::App &app) {
    // Yields the full words typed so far: a parse that got as far as a subcommand `add` below
    // `profile` gives "tarnreport profile add".
    std::string path = "tarnreport";
    const CLI::App *current = &app;
    while (true) {
        // Without a filter, get_subcommands() returns only the subcommands the parse has selected,
        // so each pass goes one level deeper and an empty result marks the deepest command
        // reached.
        const auto selected = current->get_subcommands();
        if (selected.empty())
            return path;
        current = selected.front();
        path += " " + current->get_name();
    }
}

int ReportParseError(const CLI::App &app, const CLI::ParseError &error) {
    std::ostringstream out;
    std::ostringstream err;
    // CLI11 raises --help as a ParseError too, with exit code 0 and its text sent to out. For real
    // errors the text in err is dropped and the message is built below instead.
    const int code = app.exit(error, out, err);
    if (code == 0) {
        std::fputs(out.str().c_str(), stdout);
        return kExitComplete;
    }
    std::string message = error.what();
    // The match depends on CLI11's exact wording; a message with other words is printed as it
    // stands.
    if (message == "A subcommand is required") {
        const CLI::App *current = &app;
        while (!current->get_subcommands().empty())
            current = current->get_subcommands().front();
        // 11 is the length of "tarnreport" plus one space, so "tarnreport profile" becomes
        // "profile". At the top level the path has only 10 characters and substr(11) would throw,
        // hence the separate case.
        message = current == &app ? std::string("a command is required:")
                                  : "'" + CommandPath(app).substr(11) + "' needs one of:";
        // An empty filter returns every defined subcommand, not just the selected ones, which
        // makes this the list of choices.
        for (const CLI::App *command : current->get_subcommands({}))
            message += " " + command->get_name();
    }
    std::fprintf(stderr, "tarnreport: %s\n'%s --help' lists the options.\n", message.c_str(),
                 CommandPath(app).c_str());
    return kExitUsage;
}

// The first word that is not an option, when it names no command: CLI11 would only say that a
// command is required.
const char *UnknownCommand(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // `--root DIR` takes two words, so DIR must be skipped or it would be taken for a command.
        // `--root=DIR` is a single word and falls under the dash test below.
        if (arg == "--root") {
            ++i;
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
            continue;
        for (const CommandDefinition &definition : CommandTable()) {
            if (arg == definition.name)
                return nullptr;
        }
        return argv[i];
    }
    return nullptr;
}

// Commands that only read: they work on a root that is read-only, or that this user may only
// read, once it is set up.
bool OnlyReads(const CLI::App &app) {
    static const char *const kReading[] = {
        "show", "status", "share list", "profile list", "profile get", "history show", "diff"};
    const std::string path = CommandPath(app);
    for (const char *command : kReading) {
        if (path == std::string("tarnreport ") + command)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    const std::unique_ptr<CommandLine> line = DefineCommandLine();
    CLI::App &app = line->app;
    if (const char *unknown = UnknownCommand(argc, argv)) {
        std::fprintf(stderr,
                     "tarnreport: unknown command '%s'\n'tarnreport --help' lists the commands.\n",
                     unknown);
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return ReportParseError(app, error);
    }
    SetCommandName(CommandPath(app));

    // What the program creates is closed to others whatever umask it was started with; the
    // programs it starts (zip), SQLite and LMDB inherit this. The report tree is opened up to
    // a group only where report_group asks for it.
    ::umask(077);
    ToolContext context;
    std::string problem;
    context.root = ChooseRoot(line->rootOption, problem);
    if (context.root.empty() || !PrepareRoot(context.root, OnlyReads(app), problem)) {
        std::fprintf(stderr, "tarnreport: %s\n", problem.c_str());
        return kExitFailed;
    }
    StartInterruptionWatch();
    InstallRunLog();
    for (const auto &[command, run] : line->commands) {
        if (command->parsed())
            return run(context);
    }
    return kExitUsage;
}
