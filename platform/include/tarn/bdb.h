/* Key/value table files of the platform: one file per table, keys in ascending byte order,
 * with a cursor per open handle.
 *
 * A handle opened for writing keeps one write transaction open; it is committed every
 * TLIBC_BDB_COMMIT_EVERY writes and at close, and synced to disk once, at close. Cursor
 * steps run inside that transaction, so a walk sees every put made before it. A handle is
 * used by one thread at a time.
 *
 * Failures return a negative value and record a code (TLIBCErrGet): TLIBC_ERR_BDB_NOKEY for
 * a missing key, TLIBC_ERR_BDB_END when a cursor steps past the end, TLIBC_ERR_BDB else. */
#ifndef TARN_BDB_H
#define TARN_BDB_H

#include <tarn/tlibc.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TARNBDB TARNBDB;

/* Open flags are the system's file access flags: */
enum {
    TARNBDB_OPEN_READ = 0,      /* O_RDONLY: the file must exist */
    TARNBDB_OPEN_WRITE = 2,     /* O_RDWR: the file must exist */
    TARNBDB_OPEN_CREATE = 0x42, /* O_RDWR | O_CREAT: created when missing */
};

/* Writes between two commits of a writable handle's transaction. */
enum { TLIBC_BDB_COMMIT_EVERY = 10000 };

typedef enum TARNBDB_CURSOR_TYPE {
    TARNBDB_CURSOR_FIRST = 2,
    TARNBDB_CURSOR_LAST = 3,
    TARNBDB_CURSOR_NEXT = 4,
    TARNBDB_CURSOR_PREV = 5,
} TARNBDB_CURSOR_TYPE;

/* Opens the table file at szPath; mode is unused (0). NULL on failure. */
TARNBDB *TLIBCBdbOpen(const char *szPath, int flags, int mode);
/* Stores the pair, replacing the value of an existing key. Lengths count every byte given
 * (callers pass texts with their terminating NUL). 0 or -1. */
int TLIBCBdbSet(TARNBDB *pDb, const void *pKey, int keyLen, const void *pValue, int valueLen);
/* Reads the key's value into a new buffer that the caller releases with free(). 0, or -1 with
 * TLIBC_ERR_BDB_NOKEY when the key is absent. */
int TLIBCBdbGet(TARNBDB *pDb, const void *pKey, int keyLen, void **ppValue, int *pValueLen);
/* Chooses the move the next TLIBCBdbCursorGet makes. 0 or -1. */
int TLIBCBdbCursorSetType(TARNBDB *pDb, TARNBDB_CURSOR_TYPE type);
/* Makes the chosen move and reads the record under the cursor into new buffers that the
 * caller releases with free(). 0, or -1 with TLIBC_ERR_BDB_END past the last record.
 * flags: 1. */
int TLIBCBdbCursorGet(TARNBDB *pDb, int flags, void **ppKey, int *pKeyLen, void **ppValue,
                      int *pValueLen);
/* Commits, syncs and closes; the handle is released even when that fails. 0 or -1. */
int TLIBCBdbClose(TARNBDB *pDb);

#ifdef __cplusplus
}
#endif

#endif
