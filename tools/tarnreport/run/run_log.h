// Where the tool's log lines and the library's trace lines go.
//
// Log lines go to syslog when the system has one (or where TARN_LOG sends them instead) and,
// once a run has a folder, also to its log.txt, beginning with the lines logged before the
// folder existed. Every line is the program's, "tarnreport[PID]: error: ...", whichever part
// logged it. The library prints trace lines on standard output before every program it runs,
// and the programs print there too; the tool keeps standard output for what it was asked to
// print, so those go nowhere (a program that fails is logged as a failure), and the tool's own
// output goes through UserOutput().
#ifndef TARN_TOOL_RUN_LOG_H
#define TARN_TOOL_RUN_LOG_H

#include <cstdio>
#include <string>

namespace tarn::tool {

// Installs the log sink and moves the library's traces off standard output. Call once, before
// the command runs.
void InstallRunLog();

// The stream for what the user asked to see (the original standard output).
FILE *UserOutput();

// From now on log and trace lines are appended to the file at path too. False (with errno)
// when it cannot be opened.
bool OpenRunLogFile(const std::string &path);
void CloseRunLogFile();

}  // namespace tarn::tool

#endif
