// Duplicate confirmation and the trimming of the file table, run on the open scan database of
// collection.h after the collection and before DBClose. Not thread-safe: one pass per process.
#ifndef TARNREPORT_DUPLICATES_H
#define TARNREPORT_DUPLICATES_H

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// One confirmation pass over dup.db: fullPass 0 ranks the candidate sets by size and splits
// them by a sampled content hash; non-zero splits the current groups by the full content
// hash. dup.db then holds groups numbered from 0, at most duplicate_number files in all
// (profile key; default 200, at most 5000). 0 on success and when duplicate search is off;
// -1 on failure, with dup.db emptied. The files are hashed on threads of the call's own, which
// end before it returns; the groups and the log lines are those of hashing one file after the
// other.
TARN_EXPORT int FindDuplicate(TLIBC_SZHASH *pProfile, int fullPass);

// Drops from file.db every file that neither a ranked map nor dup.db refers to. Call it after
// the confirmation and before DBClose; without an open scan database it does nothing.
// Failures are only logged, and leave file.db as it was.
TARN_EXPORT void TrimFileDB(void);

// Why a duplicate candidate was left out of the search.
enum {
    TARN_DUP_VANISHED = 1,    // its name was gone when it was to be hashed
    TARN_DUP_CHANGED = 2,     // another size, time, type or file system, or cut while read
    TARN_DUP_UNREADABLE = 3,  // it could not be opened or read
};

// The candidates the passes since the last sample pass (fullPass 0) could not hash, in the
// order a pass met them: how many, and the path and kind of the index'th (NULL past the end).
// A path stays valid until the next sample pass.
TARN_EXPORT int DuplicateLostCount(void);
TARN_EXPORT const char *DuplicateLostFile(int index, int *pKind);

#ifdef __cplusplus
}
#endif

#endif
