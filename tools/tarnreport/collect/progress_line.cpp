/*
 * Redraws a line on standard error from its own thread, started only on a terminal and joined by
 * the destructor, and formats durations.
 */
#include "collect/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace tarn::tool {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(500);
}

bool ProgressLine::Shown() {
    return ::isatty(STDERR_FILENO) == 1;
}

ProgressLine::ProgressLine(std::function<std::string()> text) : text_(std::move(text)) {
    if (Shown())
        thread_ = std::thread(&ProgressLine::Run, this);
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable())
        return;
    {
        // Under the lock, stop_ cannot change between Run's check and its sleep, where the
        // notification would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void ProgressLine::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A timeout yields false and draws, stop_ ends the loop; work shorter than one interval shows
    // no line.
    while (!wake_.wait_for(lock, kInterval, [this] { return stop_.load(); })) {
        const std::string line = text_();
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
    }
}

std::string DurationText(std::chrono::seconds duration) {
    const long long seconds = duration.count();
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%lld s", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", seconds / 60, seconds % 60);
    } else {
        // 3725 s is 62 whole minutes, and 62 % 60 leaves 2: "1 h 02 min".
        std::snprintf(text, sizeof text, "%lld h %02lld min", seconds / 3600, seconds / 60 % 60);
    }
    return text;
}

}  // namespace tarn::tool
