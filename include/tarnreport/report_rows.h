// Report data: readers that hand back a finished scan database one row of text fields per call.
//
// Row protocol, common to all five readers:
// - DBInit (collection.h) has opened the scan database; the readers open and close nothing.
// - The caller zero-fills the row, calls once with `first` non-zero, which starts a clean pass
//   (nothing left over from an abandoned pass is delivered), then with `first` zero until the
//   result is -1, and then reads *end: 1 means the data is complete, anything else a failure.
// - Every field is a heap copy made by the reader. Each call first frees the fields left in the
//   row and sets them to NULL, so a row is valid until the next call of the same reader, and
//   after the final call it holds NULLs and the caller frees nothing.
// - Handlers not open, a NULL row or a NULL end: "check sanity failed", -1, the row untouched.
// Not thread-safe: each reader keeps one pass per process in process-wide state.
#ifndef TARNREPORT_REPORT_ROWS_H
#define TARNREPORT_REPORT_ROWS_H

#include <stdint.h>

#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fields per row of each reader.
enum {
    SHARE_REPORT_ROW_FIELDS = 4,
    LIST_REPORT_ROW_FIELDS = 4,
    DUP_REPORT_ROW_FIELDS = 5,
    FILE_TYPE_REPORT_ROW_FIELDS = 5,
    FILE_OWNER_REPORT_ROW_FIELDS = 6,
};

// One row per share, in share id order: name, total bytes, flagged files, flagged bytes
// (decimal). A share record that cannot be read: "get share record failed", *end 0; a missing
// root folder record: "get folder record failed", *end unchanged.
TARN_EXPORT int SeqGetShareReportData(int first, char **row, int *end);

// One row per ranked file: share name, path (folder path, "/", name), size, and for types 1
// and 2 the modification time in seconds (NULL for type 0). Type 0: largest files first; 2:
// oldest modification time first; any other value: newest first. Files of one map key come in
// their stored order. Failures: "get file size record list failed" (*end 0), or "get file
// record failed [id]", "get share record failed [id]", "get folder record failed [id]" (*end
// unchanged; the next call without `first` fails on the same file again). Passes of different
// types must not be interleaved.
TARN_EXPORT int SeqGetListReportData(int first, int type, char **row, int *end);

// One row per file of the confirmed duplicate groups: group number (from 1 in each pass),
// share name (of the share's root folder), path, size, modification time. The files of a group
// come one after the other in their stored order. Failures: "get duplicate file record failed"
// (*end 0), or "get file record failed [id]", "get folder record failed [id]", "get share
// folder record failed [id]" (*end unchanged; the next call fails on the same file again).
TARN_EXPORT int SeqGetDupFileListReportData(int first, char **row, int *end);

// Share by share, one row per file-type category with a non-zero byte total, in category
// order: category key, share name, bytes, flagged files, flagged bytes. allOwners non-zero sums
// over every owner; otherwise only the files of uid count. Both must stay the same for a pass.
// *end is 0 after every call that passes the checks, unless the data is complete. A share
// record that cannot be read: "get share record failed".
TARN_EXPORT int SeqGetFileTypeListByOwner(int first, char **row, int *end, int allOwners,
                                          uint32_t uid);

// One row per (owner, share) pair, by owner uid ascending and then in share order: uid, share
// name, files, bytes, flagged files, flagged bytes. The first call of a pass reads every share;
// a missing root folder record fails it with "get folder record failed [id]", a share record
// that cannot be read with "get share record failed". A call with `first` zero and no pass
// under way: -1 with *end 1.
TARN_EXPORT int SeqGetFileOwnerData(int first, char **row, int *end);

#ifdef __cplusplus
}
#endif

#endif
