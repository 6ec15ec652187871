/* The appliance's core platform library as the report library sees it: text hashes and lists,
 * string helpers, configuration files, files, processes, error codes and the logger.
 *
 * Conventions: a negative result means failure unless a function says otherwise; the failing
 * call records a code with TLIBCErrSetEx, readable with TLIBCErrGet until the next failure.
 * Texts handed back inside a hash or list are owned by it and stay valid until it changes.
 * Nothing here is thread-safe unless stated. */
#ifndef TARN_TLIBC_H
#define TARN_TLIBC_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- error codes ---- */

enum {
    TLIBC_ERR_NONE = 0x0000,
    TLIBC_ERR_PARAM = 0x0001,     /* invalid argument */
    TLIBC_ERR_NOMEM = 0x0002,     /* allocation failed */
    TLIBC_ERR_IO = 0x0003,        /* a system call failed; errno tells which */
    TLIBC_ERR_NOT_FOUND = 0x0004, /* file, section or key absent */
    TLIBC_ERR_EXISTS = 0x0005,    /* already present */
    TLIBC_ERR_EXEC = 0x0006,      /* a program could not be started */
    TLIBC_ERR_BDB_NOKEY = 0x2000, /* table read: no such key */
    TLIBC_ERR_BDB = 0x2001,       /* table failure other than a missing key */
    TLIBC_ERR_BDB_END = 0xB500,   /* cursor moved past the last (or first) record */
};

/* Last recorded code, and where it was recorded. */
int TLIBCErrGet(void);
const char *TLIBCErrorGetFile(void);
int TLIBCErrorGetLine(void);
void TLIBCErrSetEx(int code, const char *szFile, int line);
/* The system's error (errno) that the last recorded failure met, for the codes TLIBC_ERR_IO,
 * TLIBC_ERR_EXEC and TLIBC_ERR_BDB; 0 for the other codes and when errno was 0. A platform
 * extension: the appliance's library records the code only. */
int TLIBCErrGetErrno(void);

/* ---- logger ---- */

/* Writes one line of the given category and syslog level. The default destination is syslog;
 * TARN_LOG=stderr or TARN_LOG=<file> redirect it. Returns 0, or -1 when nothing was written. */
int TLIBLogSetByVA(const char *szCategory, int level, const char *szText, int flags);

/* ---- text hash: key -> value, both copied in ---- */

typedef struct TLIBC_SZHASH TLIBC_SZHASH;

/* An empty hash sized for about `hint` keys, or NULL. */
TLIBC_SZHASH *TLIBCSzHashAlloc(int hint);
void TLIBCSzHashFree(TLIBC_SZHASH *pHash);
/* Stores copies, replacing an existing value. Takes the handle's address because a growing
 * hash may move; returns 0 or -1. */
int TLIBCSzHashSetValue(TLIBC_SZHASH **ppHash, const char *szKey, const char *szValue);
/* The value owned by the hash, or NULL when the key is absent. */
const char *TLIBCSzHashGetValue(const TLIBC_SZHASH *pHash, const char *szKey);
/* 0 when removed, -1 when absent. */
int TLIBCSzHashRemoveKey(TLIBC_SZHASH *pHash, const char *szKey);
/* Number of keys. */
int TLIBCSzHashCount(const TLIBC_SZHASH *pHash);

/* ---- text list ---- */

typedef struct TLIBC_SZLIST {
    int nCount;  /* number of items; read-only for callers */
    void *pImpl; /* private */
} TLIBC_SZLIST;

enum { TLIBC_SZLIST_SORT_ASCENDING = 16 };

TLIBC_SZLIST *TLIBCSzListAlloc(int hint);
void TLIBCSzListFree(TLIBC_SZLIST *pList); /* NULL is fine */
/* Appends a copy; 0 or -1. The list may move, hence its address. */
int TLIBCSzListAdd(TLIBC_SZLIST **ppList, const char *szItem);
/* The item at index, or NULL when out of range. */
const char *TLIBCSzListGet(const TLIBC_SZLIST *pList, int index);
/* Index of the first item equal to the text, or -1. */
int TLIBCSzListFind(const TLIBC_SZLIST *pList, const char *szItem);
/* Removes the first item equal to the text; non-zero when one was removed. */
int TLIBCSzListRemove(TLIBC_SZLIST *pList, const char *szItem);
/* flags TLIBC_SZLIST_SORT_ASCENDING: byte order of the texts. 0 or -1. */
int TLIBCSzListSortItems(TLIBC_SZLIST *pList, int flags);

/* Appends the keys of the hash to the list, in the order they were first stored; number
 * appended or -1. */
int TLIBCSzHashEnumKey(const TLIBC_SZHASH *pHash, TLIBC_SZLIST **ppList);

/* ---- strings ---- */

/* Splits the text at every character of szDelim and appends every piece, empty ones included
 * ("a,,b" gives "a", "", "b"). Number of pieces appended, or -1. */
int TLIBCStrTok(const char *szText, const char *szDelim, TLIBC_SZLIST **ppList);
/* Removes white space at both ends, in place; returns the text. flags: 0. */
char *TLIBCStrTrimSpace(char *szText, int flags);
/* Upper-cases ASCII letters and the Latin, Greek and Cyrillic letters of UTF-8 text into out
 * (cut to size on a character boundary, always terminated), one code point for one: letters
 * without a single upper-case code point (ß) and invalid bytes are copied. Length written, or
 * -1. */
int TLIBCUnicodeUTF8StrUpper(const char *szText, char *szOut, int size);
/* Writes the text with every occurrence of szFind (not empty) replaced into out (cut to size,
 * always terminated); out may be the text itself. The number of replacements that fit whole
 * into out, or -1. */
int TLIBCStrReplace(const char *szText, const char *szFind, const char *szReplace, char *szOut,
                    int size);

/* ---- configuration files ----
 * Section files hold "[name]" lines followed by "\tkey = value" lines; key files hold
 * key="value" lines. Reading accepts any white space around "=", trims keys and values, splits
 * at the first "=" and skips lines starting with "#" or ";"; key files drop one pair of double
 * quotes around a value. The first section of a name counts, and the last line of a key.
 * Writers replace the file through a temporary file beside it (created exclusively, never
 * through a symbolic link) and a rename, keep an existing file's permission bits and every
 * line they do not set byte for byte. szFormat holds exactly two "%s" (key, value); keys,
 * values and section names holding a line break, and keys holding "=", are refused with
 * TLIBC_ERR_PARAM, as they would not read back. */

/* Adds the section's keys to the hash; number of keys, or -1 (file or section absent). */
int TLIBCFileGetSection(const char *szFile, const char *szSection, TLIBC_SZHASH **ppHash);
/* 0 when the key was found and copied into out (cut to size), -1 otherwise. */
int TLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             char *szOut, int size);
/* When found: the value's length + 1 (above 0 even for an empty value), the value copied into
 * out (cut to size). 0 when the key is absent, -1 when the file cannot be read. flags: 0. */
int TLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szOut, int size, int flags);
/* Replaces the key's line or appends one, written with szFormat (key, value), for example
 * "%s=\"%s\"\n". Creates the file when missing. 0 or -1. */
int TLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                         const char *szFormat);
/* Sets count keys to their values in one replacement of the file, as TLIBCFileSetKeyValue
 * would one after the other: a file written in one step where it changes in several places.
 * Nothing is written when any key or value is refused. 0 or -1. */
int TLIBCFileSetKeyValues(const char *szFile, const char *const aszKeys[],
                          const char *const aszValues[], int count, const char *szFormat);
/* Sets the hash's keys in the section (replacing values, adding keys, creating the section),
 * lines written with szFormat (key, value), for example "\t%s = %s\n". 0 or -1. */
int TLIBCFileSetSection(const char *szFile, const char *szSection, const TLIBC_SZHASH *pHash,
                        const char *szFormat);
/* Appends a new section with the hash's keys; 0 without writing when the section is present
 * already, 1 when added, -1 on failure. szReserved: NULL. */
int TLIBCFileAddSection(const char *szFile, const char *szSection, const char *szReserved,
                        const TLIBC_SZHASH *pHash, const char *szFormat);
/* Removes a section with its keys; 0 when removed or absent, -1 on failure. */
int TLIBCFileRemoveSection(const char *szFile, const char *szSection);
/* Appends the section names in file order; number appended, or -1. */
int TLIBCFileEnumSection(const char *szFile, TLIBC_SZLIST **ppList);
/* Appends the names of the folder's entries (no "." or ".."), at most `max` of them
 * (0: no limit); number appended, or -1. flags: 0. */
int TLIBCFileEnumDir(const char *szFolder, int flags, TLIBC_SZLIST **ppList, int max);

/* ---- files ---- */

/* Non-zero when the path exists (without following a final symbolic link). */
int TLIBCFileExist(const char *szPath);
/* Free bytes for unprivileged users on the path's file system, or -1. */
long long TLIBGetFsAvailSize(const char *szPath);

/* ---- processes: argument lists, never a shell ---- */

enum { TLIBC_EXEC_DEFAULT = 187 };

/* Runs szProgram (a path, not searched in PATH) with the NULL-terminated arguments (argv[0]
 * included) and waits for it; it inherits the standard streams and the environment. The
 * program's exit status (0..255), or -1 when it could not be run or was killed
 * (TLIBC_ERR_EXEC). flags: TLIBC_EXEC_DEFAULT; no value changes anything. */
int TLIBCExecl(const char *szProgram, int flags, const char *szArg0, ...);
/* Same with an array. */
int TLIBCExecv(const char *szProgram, int flags, char *const argv[]);
/* TLIBCExecv with the program's standard input read from szInputFile (for example a schema fed
 * to /usr/bin/sqlite3). -1 with TLIBC_ERR_NOT_FOUND when the input file is missing. */
int TLIBCExecvWithInput(const char *szProgram, int flags, char *const argv[],
                        const char *szInputFile);
/* Starts szProgram with the NULL-terminated arguments and returns a stream of its standard
 * output (mode "r", the only mode), or NULL. Close it with TLIBCPclose, not fclose. The
 * stream's descriptor is not inherited by programs started later. Thread-safe. */
FILE *TLIBCPopen(const char *szProgram, const char *szMode, const char *szArg0, ...);
/* Closes the stream and waits for the program; its exit status, or -1. */
int TLIBCPclose(FILE *pStream);
/* Non-zero when a process with that id exists, also one this process may not signal. 0 for
 * ids of 0 and below, which name process groups. */
int TLIBCProcAlive(pid_t pid);

#ifdef __cplusplus
}
#endif

#endif
