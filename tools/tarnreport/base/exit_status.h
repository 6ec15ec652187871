// The tool's exit statuses, as the README documents them.
#ifndef TARN_TOOL_EXIT_STATUS_H
#define TARN_TOOL_EXIT_STATUS_H

namespace tarn::tool {

enum ExitStatus : int {
    kExitComplete = 0,  // the command did all it was asked
    kExitFailed = 1,    // the run or command failed; the cause was printed
    kExitUsage = 2,     // the command line was wrong; nothing was done
    kExitSkipped = 3,   // the run finished, but folders or files were skipped (as du exits 1)
};

}  // namespace tarn::tool

#endif
