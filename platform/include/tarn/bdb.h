/* Key/value table files of the platform: one file per table, keys in ascending byte order
 * (unsigned bytes; a key sorts before the longer keys it begins), with a cursor per open
 * handle. A table file is an LMDB environment without a lock file: one process uses it at a
 * time, and a file being written has no second handle open (it would read pages that the
 * writer reuses). It lists with `mdb_dump -n`.
 *
 * A handle opened for writing keeps one write transaction open; it is committed every
 * TLIBC_BDB_COMMIT_EVERY writes (sooner when the writes fall between stored keys) and at
 * close, and synced to disk once, at close. A put of a key beyond every key is written at
 * once; other puts are held back in memory (a bounded amount, then in sorted runs in an
 * unnamed file beside the table) and written in key order before a cursor step and at close,
 * so that random-order keys cost about what ascending ones do. Gets and cursor steps see every
 * put made before them. A read-only handle reads in one read transaction. A handle is used
 * by one thread at a time.
 *
 * Failures return a negative value and record a code (TLIBCErrGet): TLIBC_ERR_PARAM for an
 * invalid argument (a null handle or out pointer, a key of no bytes or of more than 511),
 * TLIBC_ERR_BDB_NOKEY for a missing key, TLIBC_ERR_BDB_END when a cursor
 * steps past the end, TLIBC_ERR_NOMEM, and TLIBC_ERR_BDB else; when the system refused (a
 * full disk, a file size limit), errno tells why.
 *
 * A commit that fails loses the puts made since the previous commit and the held-back ones,
 * although they returned 0; the call that made the commit (a put, a cursor step or the
 * close) fails. So does a run that cannot be written: the put that filled the buffer
 * fails (or the cursor step or the close that writes the held-back puts). From then on every
 * call on the handle fails with TLIBC_ERR_BDB, so that no caller goes on as if the table held
 * them; TLIBCBdbClose releases the handle and returns -1. The file keeps everything
 * committed before.
 *
 * Damaged files: an open refuses (TLIBC_ERR_BDB) a path that is no regular file, and checks an
 * existing file's structure before LMDB reads it (meta pages, every page of its trees, its free
 * list; see docs/platform.md): a damaged file is refused with TLIBC_ERR_BDB and the line
 * "table file damaged [<path>]: <what>" to the platform logger (category "tarnplatform", level
 * 3). A get or cursor step that meets a page past the file's end (the file cut short while open)
 * fails with TLIBC_ERR_BDB, and the handle with it, where the process would have died of SIGBUS.
 * A file changed while it is open is not checked again. */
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

/* Writes between two commits of a writable handle's transaction; held-back puts count when
 * they are written. */
enum { TLIBC_BDB_COMMIT_EVERY = 10000 };

typedef enum TARNBDB_CURSOR_TYPE {
    TARNBDB_CURSOR_FIRST = 2,
    TARNBDB_CURSOR_LAST = 3,
    TARNBDB_CURSOR_NEXT = 4,
    TARNBDB_CURSOR_PREV = 5,
} TARNBDB_CURSOR_TYPE;

/* Opens the table file at szPath; mode is unused (0): a file this call creates is read and
 * written by its owner alone (0600), whatever the umask, since tables hold the names of
 * every share's files. NULL on failure: TLIBC_ERR_PARAM for other flags, TLIBC_ERR_BDB when
 * the file is missing (flags 0 and 2) or cannot be opened. A file that this call created but
 * could not set up is removed again. */
TARNBDB *TLIBCBdbOpen(const char *szPath, int flags, int mode);
/* Stores the pair, replacing the value of an existing key. Lengths count every byte given
 * (callers pass texts with their terminating NUL); a value may have any length (pValue
 * may be NULL when valueLen is 0). 0 or -1; -1 with TLIBC_ERR_BDB also on a
 * read-only handle, and when a commit that this put makes fails. */
int TLIBCBdbSet(TARNBDB *pDb, const void *pKey, int keyLen, const void *pValue, int valueLen);
/* Reads the key's value into a new buffer that the caller releases with free(). The buffer
 * holds the stored bytes and one NUL beyond *pValueLen. 0, or -1 with TLIBC_ERR_BDB_NOKEY
 * when the key is absent; on failure *ppValue is NULL and *pValueLen 0. */
int TLIBCBdbGet(TARNBDB *pDb, const void *pKey, int keyLen, void **ppValue, int *pValueLen);
/* Chooses the move that every following TLIBCBdbCursorGet makes, until changed. 0, or -1
 * with TLIBC_ERR_PARAM for another type. */
int TLIBCBdbCursorSetType(TARNBDB *pDb, TARNBDB_CURSOR_TYPE type);
/* Makes the chosen move and reads the record under the cursor into new buffers that the
 * caller releases with free(); each holds the stored bytes and one NUL beyond its length.
 * Next and previous move from the record the last step returned (from the first or last
 * record when there was none), so a walk that puts on the same handle visits each record
 * once, the ones put ahead of it included. 0, or -1 with TLIBC_ERR_BDB_END past the last
 * (or first) record, or TLIBC_ERR_BDB when writing the held-back puts fails; on failure the
 * out pointers are NULL and the lengths 0. flags: 1. */
int TLIBCBdbCursorGet(TARNBDB *pDb, int flags, void **ppKey, int *pKeyLen, void **ppValue,
                      int *pValueLen);
/* Commits, syncs and closes; the handle is released even when that fails. 0 or -1; -1 with
 * TLIBC_ERR_PARAM, touching nothing, for a handle that is not open (closed already). */
int TLIBCBdbClose(TARNBDB *pDb);
/* Releases the handle without writing what it held back, committing or syncing: for a table
 * whose file another table file has just replaced, so that nothing is written to the file
 * that goes. 0, or -1 with TLIBC_ERR_PARAM for a handle that is not open. */
int TLIBCBdbDiscard(TARNBDB *pDb);

#ifdef __cplusplus
}
#endif

#endif
