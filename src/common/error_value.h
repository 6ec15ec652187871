// The error value of errors.h: the steps of a thread's exported calls and the first failure
// logged in them.
#ifndef TARN_COMMON_ERROR_VALUE_H
#define TARN_COMMON_ERROR_VALUE_H

#include <string>

namespace tarn {

// A step of the library's work, named in words for the error value while it lives. The
// outermost step of a thread starts an exported call: it clears the error value, so that it
// does not tell of an earlier call. Every step clears the platform's code, which then tells of
// a call made in it. Steps nest; a failure takes the innermost one.
class ErrorStep {
  public:
    // words: static text, as steps of the hot calls are (no copy is made).
    explicit ErrorStep(const char *words);
    // Words made for this step ("opening the scan database in /x").
    explicit ErrorStep(std::string words);
    ~ErrorStep();
    ErrorStep(const ErrorStep &) = delete;
    ErrorStep &operator=(const ErrorStep &) = delete;

  private:
    void Enter(const char *words);
    std::string owned_;
};

// A failure logged on this thread: the first one at level 3 since the error value was cleared
// is kept, with the step it happened in; before it, the first one at level 2 (a failure the
// operation went on after, which may be why a caller finds the work not done). Later ones only
// add the system's error or the platform's code when the kept one had none.
void RecordFailure(int level, const std::string &message, int error, int platformCode);

// The reason of the failure just logged, in words, when no system error tells it: a refusal
// ("x is a symbolic link"). Kept when the failure it follows is the one kept.
void RecordReason(const std::string &words);

}  // namespace tarn

#endif
