// The report database: SQLite access for the library and its calling programs, and the volume
// usage history with its forecast of the days until each volume is full.
//
// Failures are logged under the library's convention (category "Fathomer", level 3, the
// message followed by the source location). Nothing here is thread-safe: the database
// creation switches the process's effective user id for its duration.
#ifndef TARNREPORT_HISTORY_H
#define TARNREPORT_HISTORY_H

#include <stdint.h>

#include <tarn/services.h>
#include <tarnreport/export.h>
#include <tarnreport/time_list.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

/* ---- SQLite access ---- */

/* Connects *ppDb to the database file. A missing file is first created by feeding the schema
 * file to /usr/bin/sqlite3 as root (the effective user id is switched back before connecting)
 * and given the mode 0755; an existing file is connected to whatever the schema holds.
 * 0 with the handle stored; -1 with *ppDb untouched ("bad parameter") or null (creation or
 * connection failed: "TLIBCExec Failed", "Access to db file Failed" or "chmod Failed" and then
 * "Failed to create DB"; "Failed to connect to DB"). */
// Error value (errors.h): step "opening the report database", and "running /usr/bin/sqlite3"
// while the schema creates it.
TARN_EXPORT int TarnDarDBOpen(TARNDB **ppDb, const char *szDbPath, const char *szSchemaPath);
/* Closes the connection *ppDb holds and sets it to null; nothing when either is null. */
TARN_EXPORT void TarnDarDBClose(TARNDB **ppDb);

/* Steps the caller's prepared statement once, then clears its bindings and resets it for the
 * next use (never finalizes it). 0 when it ran to completion; -1 otherwise, a statement that
 * yields a row included ("run sql failed, error=%d\n" with SQLite's result code). */
TARN_EXPORT int TarnDarRunPrepareSql(sqlite3_stmt *pStatement);
/* Whether the table has a column of that name, compared ignoring ASCII case: 1, 0, or -1
 * ("bad parameters\n"; "failed to perpare sql: %s\n" for a missing table). The table's rows
 * are never read. */
TARN_EXPORT int TarnDarIsColumnExists(sqlite3 *pDb, const char *szTable, const char *szColumn);

/* ---- volume usage history ----
 * Samples live in the table VolumeUsage of /usr/tarn/etc/tarnreport.db (below TARN_ROOT),
 * created from /usr/tarn/tarnreport/sql/tarnreport.sql when missing. Every call opens and
 * closes the database, and returns -1 when it could not be opened ("Failed to open dar DB")
 * or its statement failed. Sample times are decimal seconds since the epoch, 64-bit. */

/* One sample of a volume; texts are cut to their array size minus one. */
typedef struct VOLUME_SAMPLE {
    char sampleDate[32];
    char sizeUse[64];           /* used space, unsigned decimal, in the caller's unit */
    char sizeFree[64];          /* free space, same unit */
    char percent[8];            /* the caller's usage text, not interpreted */
    struct VOLUME_SAMPLE *next; /* the next older sample, or null */
} VOLUME_SAMPLE;

/* One volume in the caller's DARLLNode list. days is the volume's free space divided by its
 * growth a day, measured from the newest sample back to the newest older one that used less
 * and shows at least one unit a second of growth over a non-zero interval (at most INT32_MAX).
 * Records and samples that TarnDarDBVolumeUsageSelect creates are malloc'ed blocks, and so must
 * be the records the caller lists: DARLLfree(&list, TarnDarDBVolumeUsageRelease) frees them. */
typedef struct VOLUME_FORECAST {
    char name[32];          /* compared byte for byte with the stored volume text */
    int32_t days;           /* days until full; -1: a record that takes no forecast */
    VOLUME_SAMPLE *samples; /* newest first, or null */
} VOLUME_FORECAST;

/* Stores one sample of the profile's volume; the six texts are bound as statement
 * parameters. 0, or -1 ("bad parameter" for a null or empty text; "Failed to insert volume
 * usage DB, sql=%s"). */
// Error value (errors.h): step "storing a volume usage sample".
TARN_EXPORT int TarnDarDBVolumeUsageInsert(const char *szProfile, const char *szVolume,
                                           const char *szSizeUse, const char *szSizeFree,
                                           const char *szPercent, const char *szSampleDate);
/* Deletes the rows, of every profile, whose sample time is among the 1001st to 1005th newest
 * distinct times: called after each sampling pass it keeps the newest 1000 times. 0, or -1
 * ("Failed to select volume usage DB, sql=%s"). */
// Error value (errors.h): step "dropping old volume usage samples".
TARN_EXPORT int TarnDarDBVolumeUsageRotate(void);
/* Reads the history stored under "global" (the profile must be given but selects nothing)
 * into the caller's list, which holds one record per volume to forecast (days not -1),
 * possibly with samples of its own, newest first. Each stored row's sample is merged into its
 * volume's chain by time; a volume the list lacks is appended as a new record with days -1.
 * Then every record with days not -1 and samples gets its forecast (see VOLUME_FORECAST);
 * one whose volume did not grow keeps its days. Calling it twice attaches the samples twice.
 * Prints the forecast's trace lines to standard output. 0, or -1 ("bad parameter" for a null
 * or empty profile, a null address or an empty list; "Failed to select volume usage DB,
 * sql=%s"; "memory allocate failed", with the samples read so far attached and no forecast
 * made). */
// Error value (errors.h): step "reading the volume usage history".
TARN_EXPORT int TarnDarDBVolumeUsageSelect(const char *szProfile, DARLLNode **ppList);
/* A DARLLRelease for the volume list: frees the record's sample chain and the record (nothing
 * for null). Always 0. */
TARN_EXPORT int TarnDarDBVolumeUsageRelease(void *pRecord);

#ifdef __cplusplus
}
#endif

#endif
