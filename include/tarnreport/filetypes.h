// File-type categories of the collector: the table from file-name extension to category key
// ("reportUI_file_type_video", ...) that the collector consults before it hands a file in.
#ifndef TARNREPORT_FILETYPES_H
#define TARNREPORT_FILETYPES_H

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fills the caller's hash (already allocated) with extension -> category key: the 157 built-in
// extensions (lower case, no leading dot), then the comma-separated extensions listed in the
// "global" section of /usr/tarn/etc/tarnreport.conf under a category key, taken as written.
// Existing entries of the same extension are replaced; the caller keeps ownership of the hash.
// 0, or -1 ("Bad parameter" for a null argument or handle; the hash may then hold part of the
// entries when a later step failed).
// Error value (errors.h): step "loading the file types".
TARN_EXPORT int TarnDarInitFileTypeHash(TLIBC_SZHASH **ppHash);

#ifdef __cplusplus
}
#endif

#endif
