// A seam for tests of the full hash: a function called after each finished page-size segment
// with the number of bytes hashed so far, so that a test can change the file at a known point
// (shrink it under the mapping, for example). The library never sets it.
#ifndef TARN_DUP_FULL_HASH_PROGRESS_H
#define TARN_DUP_FULL_HASH_PROGRESS_H

#include <cstdint>

namespace tarn::dup {

using FullHashProgressHook = void (*)(uint64_t hashedBytes, void *context);

// Null hook: nothing is called. The hook runs while mapped bytes are being read, so it must
// return normally (no exception, no jump).
void SetFullHashProgressHook(FullHashProgressHook hook, void *context);

// Called by the full hash after each segment.
void ReportFullHashProgress(uint64_t hashedBytes);

}  // namespace tarn::dup

#endif
