// The progress of the library's duplicate passes as its progress hook tells it (progress.h),
// turned into the text of a progress line.
#ifndef TARN_TOOL_RUN_PASS_PROGRESS_H
#define TARN_TOOL_RUN_PASS_PROGRESS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <tarnreport/progress.h>

namespace tarn::tool {

class PassProgress {
  public:
    // Installs the library's hook until destroyed; one at a time in a process.
    PassProgress();
    ~PassProgress();
    PassProgress(const PassProgress &) = delete;
    PassProgress &operator=(const PassProgress &) = delete;

    // The line of the step told last: "duplicates, comparing samples: 1,200 of 5,000 files,
    // 1.2 MiB of 4.0 MiB, 12 s left". Safe to call from another thread than the library's.
    std::string Line() const;

    // The hook installed, context being the PassProgress.
    static void Receive(const TARN_PROGRESS *progress, void *context);

  private:
    std::atomic<int> step_{0};
    std::atomic<uint64_t> setsDone_{0};
    std::atomic<uint64_t> filesDone_{0};
    std::atomic<uint64_t> filesTotal_{0};
    std::atomic<uint64_t> bytesDone_{0};
    std::atomic<uint64_t> bytesTotal_{0};
    std::atomic<std::chrono::steady_clock::rep> stepStart_{0};
};

}  // namespace tarn::tool

#endif
