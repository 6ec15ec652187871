/*
 * Ties each command's name and summary to the function that defines it, as the one list from which
 * the command line is built. Rows are registered in the order they stand here. A new command needs
 * a row here and a declaration in command.h, and its name must be unique, since CLI11 throws when
 * a subcommand name is added twice.
 */
#include "commands/command.h"

namespace tarn::tool {

const std::vector<CommandDefinition> &CommandTable() {
    // Built on the first call, so no other static initialiser can meet it half made; the returned
    // reference stays valid until the program ends.
    static const std::vector<CommandDefinition> table = {
        {"scan", "report on folder trees now: register them as shares, run, summarise",
         DefineScanCommand},
        {"run", "run a whole report of a configured profile", DefineRunCommand},
        {"show", "print a finished run's figures again, as text or JSON", DefineShowCommand},
        {"diff", "what grew, shrank, appeared and disappeared between two runs", DefineDiffCommand},
        {"prune", "remove all but a profile's newest finished runs", DefinePruneCommand},
        {"dedupe", "hard-link, share or remove a run's duplicate files (acts on files)",
         DefineDedupeCommand},
        {"share", "add, list or remove the shares reports read", DefineShareCommand},
        {"profile", "list, print, set or delete profiles (as JSON)", DefineProfileCommand},
        {"config", "set a setting shared by all profiles", DefineConfigCommand},
        {"history", "sample the volumes' space, show the days until full", DefineHistoryCommand},
        {"status", "what each profile's report run is doing", DefineStatusCommand},
        {"export", "send a finished run's records to the fleet's ClickHouse server",
         DefineExportCommand},
        {"fleet", "what the exported runs of every server say: growth, largest folders, waste",
         DefineFleetCommand},
        {"cache", "what the hash cache of the duplicate passes holds; empty it",
         DefineCacheCommand},
    };
    return table;
}

}  // namespace tarn::tool
