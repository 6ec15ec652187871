// Where a stored file is: its record and its folder's stored path.
#ifndef TARN_SCAN_FILE_PATH_H
#define TARN_SCAN_FILE_PATH_H

#include <cstdint>
#include <string>

#include <tarnreport/tables.h>

namespace tarn::scan {

// Reads the file's record and makes its path: the folder's stored path, "/" and the name.
// False after logging "failed to get file record [id]" or "failed to get file path [id,
// folderId]"; path is unchanged then.
[[nodiscard]] bool ReadFileAndPath(FileHandler &files, uint32_t id, File &file, std::string &path);

}  // namespace tarn::scan

#endif
