// Progress of the library's long steps, told by the code doing the work: a caller installs one
// hook and shows what it is given (a progress line, a web page's bar).
#ifndef TARNREPORT_PROGRESS_H
#define TARNREPORT_PROGRESS_H

#include <stdint.h>

#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The step being told of.
enum {
    TARN_PROGRESS_RANKING = 1,      // ranking the duplicate candidates: sets read, no totals
    TARN_PROGRESS_SAMPLE_PASS = 2,  // FindDuplicate(..., 0): candidate sets compared by samples
    TARN_PROGRESS_FULL_PASS = 3,    // FindDuplicate(..., 1): groups compared by whole contents
};

typedef struct {
    int nStep;            // TARN_PROGRESS_*
    uint64_t setsDone;    // sets of two or more files taken so far: the rank of the next one
    uint64_t setsTotal;   // 0 when not known
    uint64_t filesDone;   // files of the sets taken
    uint64_t filesTotal;  // 0 when not known
    uint64_t bytesDone;   // their bytes (apparent sizes)
    uint64_t bytesTotal;  // 0 when not known
} TARN_PROGRESS;

// Called on the thread that called the library, never at once from two threads: once when a
// step starts (nothing done), after each set a pass takes (at most every 4096 sets while
// ranking), and once when it ends, also when a limit ended it early. The progress is valid
// during the call only. The hook must not call the library.
typedef void (*TARN_PROGRESS_HOOK)(const TARN_PROGRESS *pProgress, void *pContext);

// Installs the process's one hook (NULL: none, the default); pContext is handed to it.
// Not thread-safe: install it before the steps run.
TARN_EXPORT void TarnDarSetProgressHook(TARN_PROGRESS_HOOK hook, void *pContext);

#ifdef __cplusplus
}
#endif

#endif
