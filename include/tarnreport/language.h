// The interface language's texts for the report pages: the language script stored in the
// report tree, and single texts looked up in the interface's string tables.
//
// A language code is the system setting `language` of /etc/tarninfo.conf ("enu" when it is
// missing, empty or "def"). Only codes of letters, digits, "_" and "-" are used: any other
// code stands for "enu", so that a code can never lead a path out of its folder. Failures
// are logged under the library's convention. Not thread-safe.
#ifndef TARNREPORT_LANGUAGE_H
#define TARNREPORT_LANGUAGE_H

#include <stdint.h>

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the script of the system's language as <real_path_lang>/<code>.js (the folder is
 * created when missing), written by the web API method TARN.Core.Desktop.UIString getjs. The
 * script is built in /tmp/tmp.<code>.js.<pid> (below TARN_ROOT, created exclusively) and
 * replaces the old script only once it is whole beside it, so a failure leaves the old script
 * in place and no temporary file behind. When szLangOut is given and size is at least 1, it
 * receives the code used (cut to size). 0, or -1 ("bad parameter\n", "get lang dir failed\n",
 * "TarnDarWriteLang failed outpath:%s\n" with the code 0x2500 set, "stat(%s) failed\n",
 * "no enough available space\n", "failed to move %s to %s\n"). */
// Error value (errors.h): step "importing the language script".
TARN_EXPORT int TarnDarImportLang(TLIBC_SZHASH *pProfile, char *szLangOut, int32_t size);

/* Writes the script of the language into the file at szPath (created or truncated). 0, or -1
 * ("Invalid parameters" for a null or empty code or a null path, "fopen() failed path:%s",
 * "write lang script failed path:%s" when the web API method or the write failed). */
TARN_EXPORT int TarnDarWriteLang(const char *szLang, const char *szPath);

/* Looks the key up in the section of /usr/tarn/tarnman/webui/texts/<code>/strings (below
 * TARN_ROOT) into the buffer: the platform lookup's result, 0 when found and copied (cut to
 * size), -1 when not. 0 without a lookup, the buffer untouched, when any argument is null. */
TARN_EXPORT int TarnDarGetI18nText(const char *szLang, const char *szSection, const char *szKey,
                                   char *szOut, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
