// Where a stored file is: its record and its folder's stored path.
#ifndef TARN_SCAN_FILE_PATH_H
#define TARN_SCAN_FILE_PATH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <tarnreport/tables.h>

namespace tarn::scan {

// Folder paths read already, for a caller that finds many files in few folders. Bounded: it
// starts afresh when full.
class FolderPaths {
  public:
    const std::string *Find(uint32_t folderId) const;
    void Keep(uint32_t folderId, const std::string &path);

  private:
    static constexpr std::size_t kMostFolders = 4096;
    std::unordered_map<uint32_t, std::string> paths_;
};

// Reads the file's record and makes its path: the folder's stored path, "/" and the name.
// False after logging "failed to get file record [id]" or "failed to get file path [id,
// folderId]"; path is unchanged then. known, when given, is looked in before folder.db and
// keeps what folder.db gave.
[[nodiscard]] bool ReadFileAndPath(FileHandler &files, uint32_t id, File &file, std::string &path,
                                   FolderPaths *known = nullptr);

}  // namespace tarn::scan

#endif
