// The run time: the local time of the first moment any run-time text was asked for, kept for
// the life of the process, so that every path and page of one run names the same instant.
#include <tarnreport/time_list.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "common/log.h"

namespace {

constexpr size_t kTextRoom = 128;  // a cached text holds at most 127 characters

std::optional<std::tm> gRunTime;

// The run time, taken now if no call has taken it yet; nullopt when local time is unknown.
const std::tm *RunTime() {
    if (!gRunTime) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        if (::localtime_r(&now, &local) == nullptr) {
            TARN_LOG(tarn::kLogError, "call localtime failed\n");
            return nullptr;
        }
        gRunTime = local;
    }
    return &*gRunTime;
}

// One rendering of the run time and its cache, empty until a rendering succeeded.
struct RunTimeText {
    const char *format;
    const char *tooSmallMessage;
    std::string cached;
};

RunTimeText gDirectoryText{"%Y-%m-%d_%H-%M-%S", "strftime returned 0", {}};
RunTimeText gSecondsText{"%s", "strftime returned 0\n", {}};

void CopyCut(const std::string &text, char *out, int size) {
    const size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Renders the run time into the caller's buffer, from the cache once there is one; 0 or -1.
// *first tells whether this call filled the cache.
int Render(RunTimeText &text, char *out, int size, bool *first) {
    *first = false;
    if (out == nullptr || size <= 0) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    if (!text.cached.empty()) {
        CopyCut(text.cached, out, size);
        return 0;
    }
    const std::tm *runTime = RunTime();
    if (runTime == nullptr)
        return -1;
    const size_t written = std::strftime(out, static_cast<size_t>(size), text.format, runTime);
    if (written == 0) {
        TARN_LOG(tarn::kLogError, "%s", text.tooSmallMessage);
        return -1;
    }
    text.cached.assign(out, std::min(written, kTextRoom - 1));
    *first = true;
    return 0;
}

}  // namespace

extern "C" int TarnDarGetTimeString(char *szOut, int size) {
    bool first = false;
    return Render(gDirectoryText, szOut, size, &first);
}

extern "C" int TarnDarGetTimeSecond(char *szOut, int size) {
    bool first = false;
    const int result = Render(gSecondsText, szOut, size, &first);
    if (first)
        TARN_TRACE("get time second=%s\n\n", szOut);
    return result;
}

extern "C" int TarnDarTimeConvert(const char *szSeconds, char *szOut, int size) {
    if (szSeconds == nullptr || *szSeconds == '\0' || szOut == nullptr || size <= 0) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    std::tm parsed{};
    if (::strptime(szSeconds, "%s", &parsed) == nullptr) {
        TARN_LOG(tarn::kLogError, "translate time stamp failed, time stamp=%s\n", szSeconds);
        return -1;
    }
    if (std::strftime(szOut, static_cast<size_t>(size), "%Y/%m/%d %H:%M:%S", &parsed) == 0) {
        TARN_LOG(tarn::kLogError, "translate to time format failed, stamp=%s\n", szSeconds);
        return -1;
    }
    return 0;
}

extern "C" int TarnDarPrintTime(const char *szLabel) {
    const unsigned long ticks = static_cast<unsigned long>(std::clock());
    return TARN_LOG(tarn::kLogError, "%s=%lu", szLabel == nullptr ? "" : szLabel, ticks);
}
