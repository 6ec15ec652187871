// A finished run checked against its manifest before a command reads it: every command that
// reads a finished run (show, diff, export, dedupe, the page's changes since the last run) asks
// here first, so that a damaged run is refused instead of read as different figures.
#ifndef TARN_TOOL_RUN_CHECK_H
#define TARN_TOOL_RUN_CHECK_H

#include <string>

namespace tarn::tool {

// True when the files of the finished run in folder match its manifest, and for a run made
// before runs had one, after a note on standard error that it cannot be verified. False with
// error "run 2027-01-02_10-00-00 is damaged: file.db does not match its manifest", or why it
// could not be checked.
[[nodiscard]] bool CheckFinishedRun(const std::string &folder, std::string &error);

// The name of a run folder: its last part ("2027-01-02_10-00-00").
std::string RunNameOf(const std::string &folder);

}  // namespace tarn::tool

#endif
