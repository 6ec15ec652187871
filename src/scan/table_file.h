// The table files of a scan database directory and how the handlers open them.
#ifndef TARN_SCAN_TABLE_FILE_H
#define TARN_SCAN_TABLE_FILE_H

#include <string>

#include <tarn/bdb.h>

namespace tarn::scan {

// File names inside the directory; stored databases are found by them: do not change.
constexpr const char *kShareTableName = "share.db";
constexpr const char *kFolderTableName = "folder.db";
constexpr const char *kFileTableName = "file.db";
constexpr const char *kDupTableName = "dup.db";
constexpr const char *kTemporaryFileTableName = ".tmpfile.db";
constexpr const char *kTemporaryDupTableName = ".tmpdup.db";

// directory + "/" + name; a directory ending in "/" gives a doubled separator.
std::string TablePath(const std::string &directory, const char *name);

// Opens a handler's table with the open flags; logs "open DB failed [path]." and throws
// ERR_OPENDB when the platform gives no handle.
TARNBDB *OpenTableOrThrow(const std::string &path, int flags);

// Opens (or creates) a temporary table file of the directory for a rewrite; records left by
// an earlier rewrite stay in it. Logs "open DB failed [path]." and gives a null handle on
// failure.
[[nodiscard]] bool OpenTemporaryTable(const std::string &directory, const char *name,
                                      TARNBDB *&handle);

}  // namespace tarn::scan

#endif
