/*
 * Builds a file's full path from its record and its folder's path. ReadFileAndPath looks in the
 * caller's FolderPaths, if given, before asking the folder handler, and keeps there what it had to
 * fetch.
 */
#include "scan/file_path.h"

#include "common/log.h"

namespace tarn::scan {

const std::string *FolderPaths::Find(uint32_t folderId) const {
    const auto found = paths_.find(folderId);
    return found == paths_.end() ? nullptr : &found->second;
}

// A full map is emptied whole instead of dropping one entry, which also invalidates pointers from
// Find.
void FolderPaths::Keep(uint32_t folderId, const std::string &path) {
    if (paths_.size() == kMostFolders)
        paths_.clear();
    paths_.emplace(folderId, path);
}

bool ReadFileAndPath(FileHandler &files, uint32_t id, File &file, std::string &path,
                     FolderPaths *known) {
    if (!files.Get(id, file)) {
        TARN_LOG(kLogError, "failed to get file record [%u]", id);
        return false;
    }
    const std::string *knownPath = known != nullptr ? known->Find(file.folderId) : nullptr;
    // Declared outside the branch because knownPath may point to it until path is built.
    std::string folderPath;
    if (knownPath == nullptr) {
        if (!files.GetFolderHandler()->GetFolderPath(file.folderId, folderPath)) {
            TARN_LOG(kLogError, "failed to get file path [%u, %u]", id, file.folderId);
            return false;
        }
        if (known != nullptr)
            known->Keep(file.folderId, folderPath);
        knownPath = &folderPath;
    }
    path = *knownPath + "/" + file.name;
    return true;
}

}  // namespace tarn::scan
