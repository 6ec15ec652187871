/*
 * Runs a worker thread that redraws the progress line at a fixed interval until the destructor
 * stops it, and words durations.
 */
#include "base/progress_line.h"

#include <cstdio>

#include "base/message_stream.h"

namespace tarn::tool {

namespace {
constexpr auto kInterval = std::chrono::milliseconds(500);
}

bool ProgressLine::Shown() {
    return StandardError().Terminal();
}

ProgressLine::ProgressLine(std::function<std::string()> text) : text_(std::move(text)) {
    if (Shown())
        thread_ = std::thread(&ProgressLine::Run, this);
}

ProgressLine::~ProgressLine() {
    // Without a terminal the constructor started no thread.
    if (!thread_.joinable())
        return;
    {
        // Set under the mutex, so the change cannot fall between Run's test and its wait, where
        // the wake-up would be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    StandardError().EndProgress();
}

void ProgressLine::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // False means the interval passed without a stop, so the first line appears after 500 ms.
    while (!wake_.wait_for(lock, kInterval, [this] { return stop_.load(); }))
        StandardError().ShowProgress(text_());
}

std::string DurationText(std::chrono::seconds duration) {
    const long long seconds = duration.count();
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%lld s", seconds);
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", seconds / 60, seconds % 60);
    } else {
        // 7800 s gives 2 h and 130 % 60 = 10 min.
        std::snprintf(text, sizeof text, "%lld h %02lld min", seconds / 3600, seconds / 60 % 60);
    }
    return text;
}

}  // namespace tarn::tool
