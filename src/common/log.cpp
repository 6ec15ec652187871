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
}  // namespace

int LogLine(int level, const char *file, int line, const char *format, ...) {
    // errno is read before formatting, which may itself touch it.
    const int savedErrno = errno;
    char text[kLineSize];
    va_list args;
    va_start(args, format);
    int used = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (used < 0)
        used = 0;
    if (used < kLineSize) {
        if (savedErrno != 0) {
            std::snprintf(text + used, sizeof text - used, " (%s:%d)(%s)", file, line,
                          std::strerror(savedErrno));
        } else {
            std::snprintf(text + used, sizeof text - used, " (%s:%d)", file, line);
        }
    }
    const int result = TLIBLogSetByVA(kCategory, level, text, 0);
    errno = 0;
    return result;
}

}  // namespace tarn
