/*
 * Adds up folder sums and copies the platform's report structs into records that own their
 * strings.
 */
#include <tarnreport/records.h>

FolderSum &FolderSum::operator+=(const FolderSum &other) {
    count += other.count;
    size += other.size;
    flaggedCount += other.flaggedCount;
    flaggedSize += other.flaggedSize;
    return *this;
}

// pStat must not be null; a null name becomes an empty one.
File::File(const REP_FILE_INFO &info)
    : folderId(info.folderId),
      shareId(info.shareId),
      name(info.szName != nullptr ? info.szName : ""),
      mtime(static_cast<int64_t>(info.pStat->st_mtim.tv_sec)),
      atime(static_cast<int64_t>(info.pStat->st_atim.tv_sec)),
      size(static_cast<uint64_t>(info.pStat->st_size)) {}

Folder::Folder(const REP_FOLDER_INFO &info)
    : parentId(info.parentId),
      path(info.szPath != nullptr ? info.szPath : ""),
      name(info.szName != nullptr ? info.szName : ""),
      blShareRoot(info.blShareRoot != 0) {}

// typeExtSums keeps its own elements; only the contents of each are emptied.
void Share::clear() {
    id = 0;
    ownerTypeSums.clear();
    for (auto &extensions : typeExtSums)
        extensions.clear();
}
