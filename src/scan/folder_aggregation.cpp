// Folder totals while a share is walked: an open folder collects the sums of its own files,
// and its commit hands them to its parent, so that each folder is written once, with the
// totals of its whole subtree.
#include <tarnreport/tables.h>

#include "common/log.h"
#include "scan/sum_lookup.h"

namespace {

// The subtree totals of a committed folder become part of its parent's, per owner too.
void AddSubtreeTotals(const Folder &child, Folder &parent) {
    parent.sum += child.sum;
    for (const auto &[owner, sum] : child.ownerSums)
        parent.ownerSums[owner] += sum;
}

}  // namespace

void FolderHandler::AddFolder(uint32_t id, const REP_FOLDER_INFO &info) {
    // A folder already open under this id keeps its totals.
    openFolders_.try_emplace(id, info);
}

bool FolderHandler::UpdateFolder(const REP_FILE_INFO &file) {
    return UpdateFolder(file.folderId, file.pStat->st_uid,
                        static_cast<uint64_t>(file.pStat->st_size), file.blFlagged != 0);
}

bool FolderHandler::UpdateFolder(uint32_t folderId, uint32_t owner, uint64_t size, bool flagged) {
    SumLookup &lookup = *lookup_;
    if (lookup.folder == nullptr || lookup.folderId != folderId) {
        const auto found = openFolders_.find(folderId);
        if (found == openFolders_.end()) {
            // The collection stores the file all the same; only the folder sums miss it.
            TARN_LOG(tarn::kLogMinor, "failed to find folder record [%u]", folderId);
            return false;
        }
        lookup.folderId = folderId;
        lookup.folder = &found->second;
        lookup.owners.Forget();
    }
    Folder &folder = *lookup.folder;
    lookup.owners.In(folder.ownerSums, owner).add(size, flagged);
    folder.sum.add(size, flagged);
    return true;
}

bool FolderHandler::CommitFolder(uint32_t id) {
    const auto found = openFolders_.find(id);
    if (found == openFolders_.end()) {
        TARN_LOG(tarn::kLogError, "failed to find folder record [%d]", static_cast<int>(id));
        return false;
    }
    Folder &folder = found->second;
    // A share's root is its own parent; its totals are the share's and go no further.
    if (!folder.blShareRoot) {
        const auto parent = openFolders_.find(folder.parentId);
        if (parent == openFolders_.end()) {
            TARN_LOG(tarn::kLogError, "failed to find folder record [%d]",
                     static_cast<int>(folder.parentId));
            return false;
        }
        AddSubtreeTotals(folder, parent->second);
        parent->second.subFolders.push_back(id);
    }
    const bool written = Put(id, folder);
    if (lookup_->folder == &folder)
        lookup_->folder = nullptr;
    openFolders_.erase(found);
    return written;
}
