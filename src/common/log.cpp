#include "common/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tarn/tlibc.h>

namespace tarn {

namespace {

constexpr int kLineSize = 4096;
constexpr const char *kCategory = "Fathomer";

thread_local DeferredLines *deferredLines = nullptr;

int Send(int level, const char *text) {
    if (deferredLines != nullptr) {
        deferredLines->push_back({level, text});
        return 0;
    }
    return TLIBLogSetByVA(kCategory, level, text, 0);
}

}  // namespace

LogDeferral::LogDeferral(DeferredLines &lines) : previous_(deferredLines) {
    deferredLines = &lines;
}

LogDeferral::~LogDeferral() {
    deferredLines = previous_;
}

void SendLines(const DeferredLines &lines) {
    for (const DeferredLine &line : lines)
        static_cast<void>(Send(line.level, line.text.c_str()));
}

int LogLine(int level, int error, const char *file, int line, const char *format, ...) {
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    int used = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (used < 0)
        used = 0;
    if (used < kLineSize) {
        if (error != 0) {
            std::snprintf(text + used, sizeof text - used, " (%s:%d)(%s)", file, line,
                          std::strerror(error));
        } else {
            std::snprintf(text + used, sizeof text - used, " (%s:%d)", file, line);
        }
    }
    const int result = Send(level, text);
    errno = 0;
    return result;
}

}  // namespace tarn
