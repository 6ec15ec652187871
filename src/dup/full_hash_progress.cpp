/*
 * Keeps one hook and its context for the whole process without a lock, so both are set before any
 * hashing thread starts.
 */
#include "dup/full_hash_progress.h"

namespace tarn::dup {

namespace {

FullHashProgressHook progressHook = nullptr;
void *progressContext = nullptr;

}  // namespace

void SetFullHashProgressHook(FullHashProgressHook hook, void *context) {
    progressHook = hook;
    progressContext = context;
}

void ReportFullHashProgress(uint64_t hashedBytes) {
    if (progressHook != nullptr)
        progressHook(hashedBytes, progressContext);
}

}  // namespace tarn::dup
