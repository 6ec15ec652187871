/*
 * Lists the commands the tool offers, pairing each name and summary with the function that
 * declares its options.
 */
#include "command.h"

namespace tarn::tool {

const std::vector<CommandDefinition> &CommandTable() {
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const std::vector<CommandDefinition> table = {
        {"scan", "report on folder trees now: register them as shares, run, summarise",
         DefineScanCommand},
        {"show", "print a finished run's figures again, as text or JSON", DefineShowCommand},
        {"export", "send a finished run's records to the fleet's ClickHouse server",
         DefineExportCommand},
        {"fleet", "what the exported runs of every server say: growth, largest folders, waste",
         DefineFleetCommand},
    };
    return table;
}

}  // namespace tarn::tool
