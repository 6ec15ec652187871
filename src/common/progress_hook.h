// The caller's progress hook (progress.h) and the counts of one step told to it.
#ifndef TARN_COMMON_PROGRESS_HOOK_H
#define TARN_COMMON_PROGRESS_HOOK_H

#include <cstdint>

#include <tarnreport/progress.h>

namespace tarn {

// One step's progress: made, it tells the start; Add tells each set taken; destroyed, the end.
class StepProgress {
  public:
    StepProgress(int step, uint64_t sets, uint64_t files, uint64_t bytes);
    ~StepProgress();
    StepProgress(const StepProgress &) = delete;
    StepProgress &operator=(const StepProgress &) = delete;

    // A set of files taken; told at once unless every is more than 1, then every that many.
    void Add(uint64_t files, uint64_t bytes, uint64_t every = 1);

  private:
    void Tell() const;
    TARN_PROGRESS progress_{};
};

}  // namespace tarn

#endif
