// The library's logging convention: one line to the platform logger under the category
// "Fathomer", the message followed by " (file:line)", or " (file:line)(error text)" when errno
// is set at that moment, after which errno is reset to 0. Level 3 for a failure, level 2 for
// a failure that does not stop the operation.
#ifndef TARN_COMMON_LOG_H
#define TARN_COMMON_LOG_H

namespace tarn {

enum LogLevel : int {
    kLogMinor = 2,  // the operation goes on
    kLogError = 3,  // the operation fails
};

// Formats the message into the 4096-byte line buffer and hands it to the platform logger;
// the logger's result. Use TARN_LOG, which supplies the location.
int LogLine(int level, const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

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
    ::tarn::LogLine((level), ::tarn::SourceBaseName(__FILE__), __LINE__, __VA_ARGS__)

// Trace lines of the calling programs' convention, on standard output: "(file:line)" and the
// message, for example TARN_TRACE("run cmd=%s\n\n", command).
#define TARN_TRACE(format, ...) \
    ::printf("(%s:%d)" format, ::tarn::SourceBaseName(__FILE__), __LINE__, ##__VA_ARGS__)

#endif
