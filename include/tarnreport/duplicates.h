// Duplicate confirmation and the trimming of the file table, run on the open scan database of
// collection.h after the collection and before DBClose. Not thread-safe: one pass per process.
#ifndef TARNREPORT_DUPLICATES_H
#define TARNREPORT_DUPLICATES_H

#include <stdint.h>

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The files the groups of a pass hold in all when the profile does not say (duplicate_number
// absent or empty), and the most a profile may ask for: larger values count as this.
#define TARN_DUPLICATE_LIMIT_DEFAULT 200
#define TARN_DUPLICATE_LIMIT_MAX 5000

// The limit FindDuplicate applies for the profile's duplicate_number: absent or empty gives
// TARN_DUPLICATE_LIMIT_DEFAULT; otherwise the value read as a signed decimal number taken as
// 32 bits (text that is not a number reads as 0; a negative number keeps its bits), values of
// TARN_DUPLICATE_LIMIT_MAX and more giving TARN_DUPLICATE_LIMIT_MAX. pProfile may be NULL.
TARN_EXPORT uint32_t TarnDarDuplicateLimit(TLIBC_SZHASH *pProfile);

// What the limit kept out of the groups of the passes since the last sample pass.
typedef struct {
    // Candidate sets of two or more files whose groups are not all written: the set in which
    // the limit was reached, when a group of it did not fit, and every later one.
    uint64_t setsLeft;
    // Their files outside the written groups: all files of a set not hashed, the files of the
    // groups that did not fit of the set in which the limit was reached.
    uint64_t filesLeft;
} TARN_DUPLICATES_LEFT;

// One confirmation pass over dup.db: fullPass 0 ranks the candidate sets by size and splits
// them by a sampled content hash; non-zero splits the current groups by the full content
// hash. dup.db then holds groups numbered from 0, at most TarnDarDuplicateLimit(pProfile)
// files in all. 0 on success and when duplicate search is off; -1 on failure, with dup.db
// emptied. A sample pass starts the counts of TarnDarDuplicatesLeft afresh, a full pass adds
// what its limit left out. The files are hashed on threads of the call's own, which
// end before it returns; the groups and the log lines are those of hashing one file after the
// other.
// Error value (errors.h): step "the sample pass over the duplicate candidates" or "the full pass
// over the duplicate groups", within them "ranking the duplicate candidates", "comparing samples
// of the candidate files", "comparing the whole contents of the files" and "writing the duplicate
// groups".
TARN_EXPORT int FindDuplicate(TLIBC_SZHASH *pProfile, int fullPass);

// The counts of what the limit left out since the last sample pass of the process (zero
// before any, and after a pass that failed or did not run); every multi-file candidate set
// counts, whatever its size. pLeft must not be NULL.
TARN_EXPORT void TarnDarDuplicatesLeft(TARN_DUPLICATES_LEFT *pLeft);

// Drops from file.db every file that neither a ranked map nor dup.db refers to. Call it after
// the confirmation and before DBClose; without an open scan database it does nothing.
// Failures are only logged, and leave file.db as it was.
// Error value (errors.h): step "trimming file.db".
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
