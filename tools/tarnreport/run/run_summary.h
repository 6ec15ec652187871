// What `scan` and `run` print when a run finished: the run's figures read back from its
// database, what was skipped, and, as the last line, the path of the report page.
#ifndef TARN_TOOL_RUN_SUMMARY_H
#define TARN_TOOL_RUN_SUMMARY_H

#include <cstddef>

#include "run/report_run.h"

namespace tarn::tool {

// false (with a message) when the finished run cannot be read back, or the summary cannot be
// written for another reason than a reader that went away.
bool PrintRunSummary(const RunOutcome &outcome, size_t top);

}  // namespace tarn::tool

#endif
