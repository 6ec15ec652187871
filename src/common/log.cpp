/*
 * Builds a log line with its location tail, notes the error codes current at that moment, and
 * either appends the line to the thread's active deferral or records the failure and passes the
 * line to the platform logger. Deferred lines reach the error value only when they are sent, so
 * they count for the thread and step that send them.
 */
#include "common/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tarn/tlibc.h>

#include "common/error_value.h"

namespace tarn {

namespace {

constexpr int kLineSize = 4096;
constexpr const char *kCategory = "Fathomer";

thread_local DeferredLines *deferredLines = nullptr;

int Send(const DeferredLine &line) {
    if (deferredLines != nullptr) {
        deferredLines->push_back(line);
        return 0;
    }
    RecordFailure(line.level, line.text.substr(0, line.messageEnd), line.error, line.platformCode);
    return TLIBLogSetByVA(kCategory, line.level, line.text.c_str(), 0);
}

}  // namespace

// Deferrals nest through previous_, so they must end in reverse order, and lines must outlive the
// object.
LogDeferral::LogDeferral(DeferredLines &lines) : previous_(deferredLines) {
    deferredLines = &lines;
}

LogDeferral::~LogDeferral() {
    deferredLines = previous_;
}

void SendLines(const DeferredLines &lines) {
    for (const DeferredLine &line : lines)
        static_cast<void>(Send(line));
}

// An overlong message is cut to leave room for its tail: the location and the system's error
// are what a reader of the log needs most.
int LogLine(int level, int error, const char *file, int line, const char *format, ...) {
    char tail[512];
    if (error != 0)
        std::snprintf(tail, sizeof tail, " (%s:%d)(%s)", file, line, std::strerror(error));
    else
        std::snprintf(tail, sizeof tail, " (%s:%d)", file, line);
    const size_t tailLength = std::strlen(tail);
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    const int formatted = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the full length wanted, so a 5000-character message with a 13-character
    // tail is cut to 4082, which leaves the last byte for the terminator.
    const size_t room = sizeof text - 1 - tailLength;
    const size_t used = formatted < 0 ? 0 : std::min(static_cast<size_t>(formatted), room);
    std::memcpy(text + used, tail, tailLength + 1);
    DeferredLine sent{level, text, used, error, TLIBCErrGet()};
    if (sent.error == 0)
        sent.error = TLIBCErrGetErrno();
    const int result = Send(sent);
    errno = 0;
    return result;
}

}  // namespace tarn
