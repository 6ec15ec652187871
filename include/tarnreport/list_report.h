// The file lists of a report page: each list written at once as a script array into the page
// and as tab-separated lines into its list file, and, once per process, the script that maps
// share paths to share names and carries the web interface's address.
//
// Reads through the process-wide row reader of the file lists (SeqGetListReportData), so it
// needs an open scan database and is not thread-safe.
#ifndef TARNREPORT_LIST_REPORT_H
#define TARNREPORT_LIST_REPORT_H

#include <stdint.h>
#include <stdio.h>

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The caller's description of one list's two outputs. Every field is 64 bits wide; the layout
// is shared with the calling programs: do not change it.
typedef struct REP_LIST_OUTPUT {
    FILE *pScript;              // the report page being written; required
    FILE *pCsv;                 // the list's tab-separated file; required
    uint64_t scriptLimit;       // most rows written to the script array; 0: no limit
    uint64_t csvLimit;          // most rows written to the list file; 0: no limit
    uint64_t rowCount;          // rows taken so far; set to 0 before a list, advanced here
    uint64_t reserved[3];       // the calling programs'; never read or written here
    TLIBC_SZHASH *pSharePaths;  // share path -> share name, or NULL; when set, the share path
                                // script is written before the list (once per process)
} REP_LIST_OUTPUT;

// Writes the file list of `type` (0 largest, 1 newest, 2 oldest, as SeqGetListReportData) as
// the script array `szVarName` (start tag and "var <name> = [" before the first row; the array
// and the script element are closed by the caller) and as list file lines: share name, path,
// size and, for types 1 and 2, the modification time (seconds in the script, local
// "YYYY/MM/DD hh:mm:ss" in the file). Texts in the script are escaped for a script string.
// Each output stops at its own limit; the list stops when both are reached. An empty list
// writes nothing. 0 when the list ended or both limits were reached; -1 for a bad descriptor
// ("bad parameter\n", nothing written) or when a row cannot be read ("Failed to get <name>
// record\n"; what was written stays).
TARN_EXPORT int TarnDarGenListReport(REP_LIST_OUTPUT *pOutput, const char *szVarName, int type);

// Writes, the first time in a process it succeeds, a script element with the objects
// tarnSharePathHash (share path -> name) and tarnSharePathHash2 (name -> share path) and the
// variables tarnWebIp (the first dynamic-DNS host name, else the address of the first of eth0
// to eth15 that has one), blHttps and tarnWebPort, and flushes the stream. Every text is
// escaped for a script string. Without any address the element ends after the two objects.
// Does nothing for a null hash or stream, or once written.
TARN_EXPORT void TarnDarImportSharePathHash(TLIBC_SZHASH *pSharePaths, FILE *pScript);

#ifdef __cplusplus
}

namespace tarn {

// One line of a list file, as TarnDarGenListReport writes it: the share name and the path
// quoted (double quotes doubled), the size, and, when mtime (seconds, decimal) is given, the
// local time quoted. A cell a spreadsheet would read as a formula gets a leading "'".
TARN_EXPORT void WriteListFileLine(FILE *listFile, const char *share, const char *path,
                                   const char *size, const char *mtime);

}  // namespace tarn
#endif

#endif
