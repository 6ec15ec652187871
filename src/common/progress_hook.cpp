/*
 * Passes a step's running counts to one process-wide hook when the step object is made, as sets
 * are added and when it is destroyed.
 */
#include "common/progress_hook.h"

namespace tarn {

namespace {

TARN_PROGRESS_HOOK installedHook = nullptr;
void *installedContext = nullptr;

}  // namespace

StepProgress::StepProgress(int step, uint64_t sets, uint64_t files, uint64_t bytes) {
    progress_.nStep = step;
    progress_.setsTotal = sets;
    progress_.filesTotal = files;
    progress_.bytesTotal = bytes;
    Tell();
}

StepProgress::~StepProgress() {
    Tell();
}

void StepProgress::Add(uint64_t files, uint64_t bytes, uint64_t every) {
    ++progress_.setsDone;
    progress_.filesDone += files;
    progress_.bytesDone += bytes;
    // Testing every <= 1 first keeps 0 out of the modulo; with 3, sets 3 and 6 are told and a
    // seventh waits for the destructor.
    if (every <= 1 || progress_.setsDone % every == 0)
        Tell();
}

void StepProgress::Tell() const {
    if (installedHook != nullptr)
        installedHook(&progress_, installedContext);
}

}  // namespace tarn

extern "C" void TarnDarSetProgressHook(TARN_PROGRESS_HOOK hook, void *pContext) {
    tarn::installedHook = hook;
    tarn::installedContext = pContext;
}
