// The nine file-type categories, their keys and the built-in extension table. Reports hand the
// key text on as the category's name and the collector looks extensions up in the table, so
// the texts are part of the report format: do not change them.
#ifndef TARN_INDEX_FILE_TYPES_H
#define TARN_INDEX_FILE_TYPES_H

#include <array>
#include <cstddef>
#include <string_view>

#include <tarnreport/records.h>

namespace tarn::index {

// The FileType of a category key; FILE_TYPE_OTHER for any text that is not one of the nine.
[[nodiscard]] FileType FileTypeOfKey(std::string_view key);

// The category key of a FileType value, a static NUL-terminated text (data() may be handed to
// C code). Empty for a value outside 0..8.
[[nodiscard]] std::string_view KeyOfFileType(int type);

// The categories the configuration may add extensions to, in the order they are applied (a
// later one wins). FILE_TYPE_OTHER cannot be extended.
inline constexpr std::array<FileType, 8> kOverridableFileTypes = {
    FILE_TYPE_EXE,   FILE_TYPE_IMAGE, FILE_TYPE_VIDEO, FILE_TYPE_DOCUMENT,
    FILE_TYPE_AUDIO, FILE_TYPE_WEB,   FILE_TYPE_ISO,   FILE_TYPE_ZIP,
};

// One built-in extension: lower case, without the leading dot.
struct ExtensionEntry {
    std::string_view extension;
    FileType type;
};

inline constexpr std::size_t kBuiltinExtensionCount = 157;

// The built-in extensions grouped by category in FileType order; no extension occurs twice.
extern const std::array<ExtensionEntry, kBuiltinExtensionCount> kBuiltinExtensions;

}  // namespace tarn::index

#endif
