// Rendering of report artefacts: the escapers that prepare texts for CSV fields, script string
// literals and URL paths, and the CSV export of a finished list file.
//
// The escapers take NUL-terminated byte strings and write into the caller's buffer of `size`
// bytes, always terminated when they write at all. They return 0, or -1 after logging (except
// TarnDarURLEncode, which logs nothing). A text longer than an escaper's working space is cut,
// not refused. Nothing here is thread-safe against a concurrent TarnDarCsvFile on the same list.
#ifndef TARNREPORT_RENDERING_H
#define TARNREPORT_RENDERING_H

#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Replaces every occurrence of szFind in szIn by szReplace, left to right, never scanning
// inserted text again, within a working space of 4096 bytes (szIn is cut to 4095 bytes; an
// occurrence whose replacement no longer fits and all after it stay as they were). The result
// is cut to size - 1 bytes; that is not a failure. An empty szFind replaces nothing.
// -1 with "bad parameter" when szIn is null or empty, szOut, szFind or szReplace is null, or
// size is below 1; szOut is then untouched.
TARN_EXPORT int TarnDarEscString(const char *szIn, char *szOut, int size, const char *szFind,
                                 const char *szReplace);

// Doubles every double quote, as a CSV field between double quotes needs; the caller adds the
// surrounding quotes. Results as TarnDarEscString.
TARN_EXPORT int TarnDarFormatCsvString(const char *szIn, char *szOut, int size);

// Writes szIn with a backslash before every occurrence of the byte ch (an int used as one
// byte). szOut must hold an empty text when the call starts. -1 with "bad parameter" for a
// null or empty szIn, a null szOut or a size below 1 (szOut untouched), and -1 with "not
// enought space" when an escaped occurrence with the text before it does not fit: szOut then
// holds the text escaped up to there. The text behind the last occurrence is cut to fit.
TARN_EXPORT int TarnDarEscChar(const char *szIn, char *szOut, int size, int ch);

// Makes a text safe inside a quoted script string literal: carriage returns and line feeds
// become spaces in szIn itself; then backslash, single quote and double quote are escaped with
// a backslash, and "<" and ">" are written "\x3C" and "\x3E", so that no text can end the page's
// script element. The working space is 8192 bytes (szIn is cut to 8191). When the result is cut
// to size - 1 bytes it is cut before an escape, never inside one. -1 with "bad parameter" for a
// null or empty szIn, a null szOut or a size below 1, and with "escape file failed, file=<text>"
// when the escaped text does not fit the working space; szOut is then untouched.
TARN_EXPORT int TarnDarEncodeJsString(char *szIn, char *szOut, int size);

// Percent-encodes a URL path: ASCII letters and digits, "-", ".", "/" and "_" stay, every other
// byte becomes "%" and two upper-case hexadecimal digits. -1 without logging when szIn is null
// or empty, szOut is null or size is 0; with a negative size szOut gets an empty text. -1 also
// when the encoding does not fit with its terminator: szOut then holds the whole byte encodings
// that fit.
TARN_EXPORT int TarnDarURLEncode(const char *szIn, char *szOut, int size);

// Turns a closed, complete UTF-8 list file into "<szPath>.zip" (mode 0644) holding one entry
// named like the list file (without its folders): the list's text as UTF-16LE with a byte-order
// mark, every byte that is not valid UTF-8 written as U+FFFD. The list file is removed only once
// /usr/bin/zip succeeded and the archive is there; on any failure it stays as it was, and the
// failure is logged ("bad parameter\n", "fopen szFile.getpid() error\n" when the work folder
// cannot be made, "convert to UTF-16LE failed, file = <path>.", "zip failed, file = <path>.").
// "remove fail, file = <path>." and "chmod fail, file = <path>." are logged and passed over.
// The work is done in a folder "<szPath>.<pid>" made beside the list (never one that exists
// already), which is removed afterwards.
// Error value (errors.h): step "exporting a CSV list", and "running PROGRAM" for the programs it
// starts.
TARN_EXPORT void TarnDarCsvFile(const char *szPath);

#ifdef __cplusplus
}

#include <string>

namespace tarn {

// Whether a spreadsheet reads a cell of this text as a formula: it begins with "=", "+", "-",
// "@", a tab or a carriage return (which a spreadsheet skips ahead of a formula). Every CSV
// writer puts a leading "'" before such a text, which makes it plain text.
TARN_EXPORT bool CsvReadAsFormula(const char *text);

// A CSV cell of common CSV (RFC 4180) that a spreadsheet cannot take for a formula: a leading
// "'" where CsvReadAsFormula says so, then the whole between double quotes with every double
// quote doubled.
TARN_EXPORT std::string CsvCell(const std::string &text);

// The program every archive of the reports is made with.
inline constexpr const char *kZipProgram = "/usr/bin/zip";

// Packs the file entryPath into the archive archivePath with `zip -j`, which stores the entry
// under its own name without its folders; quiet (-q) keeps zip from listing what it adds on
// standard output. TLIBCExecl's result: 0 when zip succeeded, its exit status when it failed,
// below 0 when it could not be run. Whether the archive is there is for the caller to check.
TARN_EXPORT int ZipFile(const std::string &archivePath, const std::string &entryPath, bool quiet);

}  // namespace tarn
#endif

#endif
