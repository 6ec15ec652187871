#include "command.h"

namespace tarn::tool {

const std::vector<CommandDefinition> &CommandTable() {
    static const std::vector<CommandDefinition> table = {
        {"scan", "report on folder trees now: register them as shares, run, summarise",
         DefineScanCommand},
        {"show", "print a finished run's figures again, as text or JSON", DefineShowCommand},
        {"run", "run a configured profile's whole report, as its scheduled task does",
         DefineRunCommand},
        {"share", "add, list or remove the shares that reports can cover", DefineShareCommand},
        {"profile", "list, print, save or delete report profiles as JSON", DefineProfileCommand},
        {"config", "set a setting shared by all profiles", DefineConfigCommand},
        {"history", "sample the share volumes' usage, show it with a forecast",
         DefineHistoryCommand},
        {"status", "whether each profile runs, and its last result", DefineStatusCommand},
    };
    return table;
}

}  // namespace tarn::tool
