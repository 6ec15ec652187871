// The root below which the tool keeps everything: configuration, shares, status files, history
// and the report tree. It plays the appliance's file system for the platform stand-in, which
// finds every fixed system path below TARN_ROOT.
#ifndef TARN_TOOL_TOOL_ROOT_H
#define TARN_TOOL_TOOL_ROOT_H

#include <string>

namespace tarn::tool {

// The root a command works in: the --root value when given, else TARN_ROOT, else
// $XDG_DATA_HOME/tarnreport, else ~/.local/share/tarnreport. "" when none can be named (no
// HOME); then error says why.
std::string ChooseRoot(const std::string &option, std::string &error);

// Makes the root absolute, creates it and what a fresh root needs (the embedded defaults), and
// points TARN_ROOT at it. For a command that only reads, a root that is set up already is used
// as it is, read-only or not. False with a message in error when the root cannot be used.
bool PrepareRoot(std::string &root, bool onlyReads, std::string &error);

}  // namespace tarn::tool

#endif
