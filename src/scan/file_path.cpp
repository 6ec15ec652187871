#include "scan/file_path.h"

#include "common/log.h"

namespace tarn::scan {

bool ReadFileAndPath(FileHandler &files, uint32_t id, File &file, std::string &path) {
    if (!files.Get(id, file)) {
        TARN_LOG(kLogError, "failed to get file record [%u]", id);
        return false;
    }
    std::string folderPath;
    if (!files.GetFolderHandler()->GetFolderPath(file.folderId, folderPath)) {
        TARN_LOG(kLogError, "failed to get file path [%u, %u]", id, file.folderId);
        return false;
    }
    path = folderPath + "/" + file.name;
    return true;
}

}  // namespace tarn::scan
