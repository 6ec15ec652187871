// The platform logger: syslog by default, standard error or a file by TARN_LOG, or a sink
// that tests and the command-line tool install.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <tarn/env.h>
#include <tarn/tlibc.h>

namespace {

std::mutex sinkMutex;
// Callers hold sinkMutex while they use the returned sink.
tarn::platform::LogSink &Sink() {
    static tarn::platform::LogSink sink;
    return sink;
}

// Ends the text with a line break only when it has none, so "x" and "x\n" give the same output; an
// empty text still gets its line.
int WriteToStream(FILE *stream, const char *category, int level, const char *text) {
    const size_t length = std::strlen(text);
    const bool newline = length > 0 && text[length - 1] == '\n';
    return std::fprintf(stream, "%s[%d]: %s%s", category, level, text, newline ? "" : "\n") < 0 ? -1
                                                                                                : 0;
}

}  // namespace

namespace tarn::platform {

void SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    Sink() = std::move(sink);
}

}  // namespace tarn::platform

extern "C" int TLIBLogSetByVA(const char *szCategory, int level, const char *szText, int) {
    const char *category = szCategory != nullptr ? szCategory : "";
    const char *text = szText != nullptr ? szText : "";
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        if (Sink()) {
            // Called with sinkMutex held, so SetLogSink waits until a running sink returns. A sink
            // must not log or replace itself through these functions: the mutex is not recursive.
            Sink()(category, level, text);
            return 0;
        }
    }
    const char *target = std::getenv("TARN_LOG");
    if (target != nullptr && std::strcmp(target, "stderr") == 0) {
        return WriteToStream(stderr, category, level, text);
    }
    if (target != nullptr && *target != '\0') {
        FILE *file = std::fopen(target, "ae");
        if (file == nullptr)
            return -1;
        const int result = WriteToStream(file, category, level, text);
        // Buffered text may reach the file only at fclose, so a failing close counts as a failed
        // write.
        return std::fclose(file) == 0 ? result : -1;
    }
    openlog(category, LOG_PID, LOG_USER);
    // Passing the text as an argument keeps percent signs in it from being read as conversions.
    syslog(level, "%s", text);
    return 0;
}
