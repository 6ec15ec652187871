// A reader of the folder and file texts exactly as this library writes them: compact, numbers
// in the writer's forms, owner ids in their decimal form. Reading a run's folders is most of
// the time of a report after the walk, and a general JSON parse of each record is most of that.
// Any text of another form, even one the general reader accepts, is left to it: a false answer
// says nothing about the text and leaves the record untouched.
#ifndef TARN_SCAN_CANONICAL_RECORD_H
#define TARN_SCAN_CANONICAL_RECORD_H

#include <cstddef>

#include <tarnreport/records.h>

namespace tarn::scan {

// On true, the record holds what the general reader would have read from the text.
[[nodiscard]] bool ReadCanonicalFolder(const char *text, std::size_t length, Folder &folder);
[[nodiscard]] bool ReadCanonicalFile(const char *text, std::size_t length, File &file);
// The folder's summary from a canonical text, its lists checked but not kept.
[[nodiscard]] bool ReadCanonicalFolderSummary(const char *text, std::size_t length,
                                              FolderSummary &folder);

// The general readers the codecs fall back to: any text JSON allows in the record's shape; a
// text they refuse is logged.
[[nodiscard]] bool ReadGeneralFolder(const char *text, std::size_t length, Folder &folder);
[[nodiscard]] bool ReadGeneralFile(const char *text, std::size_t length, File &file);

// A folder's summary from any text the folder codec reads: the canonical reader, else the
// general one (which logs a text it refuses).
[[nodiscard]] bool ReadFolderSummary(const char *text, std::size_t length, FolderSummary &folder);

}  // namespace tarn::scan

#endif
