// Why a call failed, in words for the user, from what the library and the platform record
// (errors.h): the system's error text or the platform code's words, and the library's step.
// Never a code in hex, never the text of a log line.
#ifndef TARN_TOOL_BASE_FAILURE_CAUSE_H
#define TARN_TOOL_BASE_FAILURE_CAUSE_H

#include <string>

namespace tarn::tool {

// The library's error value of this thread: "No space left on device (storing a file)"; "the
// library recorded no cause" when it recorded none. Ask on the thread that made the call.
std::string LibraryCause();

// The platform's last failure on this thread, for a platform call the tool made itself: the
// system's error text, else the code's words.
std::string PlatformCause();

}  // namespace tarn::tool

#endif
