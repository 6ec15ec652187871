// The library's logging convention: one line to the platform logger under the category
// "Fathomer", the message followed by " (file:line)", or " (file:line)(error text)" when the
// failure logged is a call that set errno; errno is reset to 0 after every line. Level 3 for a
// failure, level 2 for a failure that does not stop the operation.
//
// TARN_LOG_ERRNO belongs right after the failed call that errno describes: a system call, or
// a platform call made with errno cleared before it (the platform leaves errno as it found it
// when the system refused nothing). Every other line uses TARN_LOG, so that an errno left over
// from an earlier call, failed or not, never explains a failure it did not cause.
#ifndef TARN_COMMON_LOG_H
#define TARN_COMMON_LOG_H

#include <cerrno>
#include <string>
#include <vector>

namespace tarn {

enum LogLevel : int {
    kLogMinor = 2,  // the operation goes on
    kLogError = 3,  // the operation fails
};

// Formats the message into the 4096-byte line buffer, with the text of error (none when 0)
// in its tail, and hands it to the platform logger; the logger's result (0 for a deferred
// line). A failure (level 3) goes into the thread's error value when it is sent, with the
// system's error: error, else the one the platform's last failure met. Use the macros, which
// supply the location.
int LogLine(int level, int error, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// A line that was logged while its thread deferred its lines.
struct DeferredLine {
    int level = 0;
    std::string text;       // location tail included
    size_t messageEnd = 0;  // where the tail begins
    int error = 0;          // for the error value (error_value.h): the system's error
    int platformCode = 0;   // and the platform's code
};
using DeferredLines = std::vector<DeferredLine>;

// While it lives, the lines its thread logs are appended to lines instead of being sent, so that
// work done on several threads can be logged in the order a single thread would have done it.
class LogDeferral {
  public:
    explicit LogDeferral(DeferredLines &lines);
    ~LogDeferral();
    LogDeferral(const LogDeferral &) = delete;
    LogDeferral &operator=(const LogDeferral &) = delete;

  private:
    DeferredLines *previous_;
};

// Sends deferred lines to the platform logger (or to the deferral active on this thread).
void SendLines(const DeferredLines &lines);

// The last path component of a source file name, at compile time.
constexpr const char *SourceBaseName(const char *path) {
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/')
            base = p + 1;
    }
    return base;
}

}  // namespace tarn

#define TARN_LOG(level, ...) \
    ::tarn::LogLine((level), 0, ::tarn::SourceBaseName(__FILE__), __LINE__, __VA_ARGS__)

#define TARN_LOG_ERRNO(level, ...) \
    ::tarn::LogLine((level), errno, ::tarn::SourceBaseName(__FILE__), __LINE__, __VA_ARGS__)

// Trace lines of the calling programs' convention, on standard output: "(file:line)" and the
// message, for example TARN_TRACE("run cmd=%s\n\n", command).
#define TARN_TRACE(format, ...) \
    ::printf("(%s:%d)" format, ::tarn::SourceBaseName(__FILE__), __LINE__, ##__VA_ARGS__)

#endif
