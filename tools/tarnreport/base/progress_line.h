// One line of progress on standard error, rewritten in place while a terminal shows it
// (through StandardError(), so that messages never land on it). When standard error is not a
// terminal (a log, a pipe, a scheduled run) nothing is written.
#ifndef TARN_TOOL_PROGRESS_LINE_H
#define TARN_TOOL_PROGRESS_LINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarn::tool {

class ProgressLine {
  public:
    // Asks text() for the line about twice a second, on a thread of its own, until destroyed;
    // text() must be safe to call from that thread.
    explicit ProgressLine(std::function<std::string()> text);
    ~ProgressLine();
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;

    // Whether standard error is a terminal, so that a line is shown at all.
    static bool Shown();

  private:
    void Run();

    std::function<std::string()> text_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// "12.3 s", "4 min 05 s", "2 h 10 min".
std::string DurationText(std::chrono::seconds duration);

}  // namespace tarn::tool

#endif
