// The lines that open and close a run's log, for a person who reads log.txt: what was run on
// what and how, and how it ended, with its totals and the time it took.
#ifndef TARN_TOOL_RUN_LOG_LINES_H
#define TARN_TOOL_RUN_LOG_LINES_H

#include <string>
#include <utility>
#include <vector>

#include "base/profile_hash.h"
#include "run/report_run.h"

namespace tarn::tool {

// "run of profile 'weekly' started: shares photos (/srv/photos); duplicate_comparison=full,
// duplicate_number=200, ...; threads: 8": the shares selected and the profile's keys that
// change what a run does, as they were read (an unset key is left out).
std::string RunStartLine(const std::string &profile,
                         const std::vector<std::pair<std::string, std::string>> &shares,
                         const HashPtr &settings, bool fullComparison, unsigned threads);

// "run of profile 'weekly' finished: success; 1,234 files, 56 folders, 1.2 GiB; ...; took
// 3.2 s", or "... failed: <reason>; took 0.4 s".
std::string RunEndLine(const RunOutcome &outcome, const std::string &failure, double seconds);

}  // namespace tarn::tool

#endif
