/*
 * Declares the options shared by the commands that run a whole report and binds them to the
 * caller's struct, so bad counts are refused during parsing.
 */
#include "commands/report_run_options.h"

#include "commands/option_checks.h"

namespace tarn::tool {

void AddReportRunOptions(CLI::App &command, ReportRunOptions &options) {
    // The check refuses a typed 0, so threads keeps its 0 only when the option is absent.
    command
        .add_option("--threads", options.threads,
                    "folder-reading threads (default: one per processor)")
        ->type_name("N")
        ->check(CountBetween(1, 1024));
    command.add_option("--top", options.top, "entries of each list in the summary; 0 for all")
        ->type_name("N")
        ->check(CountBetween(0, 1000000))
        ->capture_default_str();
    command.add_flag(
        "--no-hash-cache", options.noHashCache,
        "hash every duplicate candidate again, without the hash cache of earlier runs");
}

}  // namespace tarn::tool
