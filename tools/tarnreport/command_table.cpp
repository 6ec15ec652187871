#include "command.h"

namespace tarn::tool {

const std::vector<CommandDefinition> &CommandTable() {
    static const std::vector<CommandDefinition> table = {
        {"scan", "report on folder trees now: register them as shares, run, summarise",
         DefineScanCommand},
        {"show", "print a finished run's figures again, as text or JSON", DefineShowCommand},
    };
    return table;
}

}  // namespace tarn::tool
