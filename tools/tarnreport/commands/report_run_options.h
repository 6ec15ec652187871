// The options of the commands that run a whole report and print its summary (scan, run).
#ifndef TARN_TOOL_REPORT_RUN_OPTIONS_H
#define TARN_TOOL_REPORT_RUN_OPTIONS_H

#include <cstddef>

#include <CLI/CLI.hpp>

namespace tarn::tool {

struct ReportRunOptions {
    unsigned threads = 0;  // folder-reading threads; 0 is one per processor
    size_t top = 10;       // entries of each list in the summary; 0 for all
    bool noHashCache =
        false;  // hash every duplicate candidate, neither using nor filling the cache
};

// Adds --threads, --top and --no-hash-cache to command, bound to options (which must outlive the
// parse).
void AddReportRunOptions(CLI::App &command, ReportRunOptions &options);

}  // namespace tarn::tool

#endif
