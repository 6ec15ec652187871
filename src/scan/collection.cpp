// The exported collection functions over the process-wide scan database.
#include <tarnreport/collection.h>

#include <ctime>
#include <string>
#include <utility>

#include <tarnreport/options.h>

#include "common/log.h"
#include "dup/candidate_key.h"

uint32_t folderIdx = 0;
uint32_t fileIdx = 0;

std::shared_ptr<FolderHandler> folderHandler;
std::shared_ptr<FileHandler> fileHandler;
std::shared_ptr<DupFileHandler> dupHandler;
std::shared_ptr<ShareHandler> shareHandler;
std::shared_ptr<Map<unsigned long>> sizeMap;
std::shared_ptr<Map<unsigned long>> mtimeMap;
std::shared_ptr<Map<unsigned long>> atimeMap;

namespace {

// Files last read longer ago than this (90 days) are ranked by access time.
constexpr int64_t kUntouchedSeconds = 7776000;

// Which handler pointers hold a table that is open. A table handle is released by its close
// and must not be used or closed again, so the handlers kept after DBClose, or left from an
// earlier database by a DBInit that failed half way, are not touched until DBInit replaces
// them.
struct OpenTables {
    bool folder = false;
    bool file = false;
    bool dup = false;
    bool share = false;
    bool size = false;
    bool mtime = false;
    bool atime = false;
};

OpenTables openTables;

// A DBInit succeeded and no DBClose or DBInit came since: the handlers form one database.
bool databaseOpen = false;

[[nodiscard]] bool CheckSanity() {
    if (databaseOpen)
        return true;
    TARN_LOG(tarn::kLogError, "check sanity failed");
    return false;
}

// Makes a handler and puts it in its process-wide pointer at once, so that a later handler's
// failure leaves the earlier ones in place; throws ERR_OPENDB and then changes nothing.
template <typename Handler, typename... Args>
void Replace(std::shared_ptr<Handler> &handler, bool &open, Args &&...args) {
    handler = std::make_shared<Handler>(std::forward<Args>(args)...);
    open = true;
}

// A failed close is logged and the next handler is closed all the same.
template <typename Handler>
[[nodiscard]] bool CloseIfOpen(const std::shared_ptr<Handler> &handler, bool &open) {
    if (!handler || !open)
        return true;
    open = false;
    if (handler->Close())
        return true;
    TARN_LOG(tarn::kLogError, "close db handler failed");
    return false;
}

void OpenAll(const std::string &directory, int mode) {
    Replace(folderHandler, openTables.folder, directory, mode);
    Replace(fileHandler, openTables.file, directory, folderHandler, mode);
    Replace(dupHandler, openTables.dup, directory, fileHandler, mode);
    Replace(shareHandler, openTables.share, directory, mode);
    Replace(sizeMap, openTables.size, directory, mode, MAP_TYPE_SIZE);
    Replace(mtimeMap, openTables.mtime, directory, mode, MAP_TYPE_MTIME);
    Replace(atimeMap, openTables.atime, directory, mode, MAP_TYPE_ATIME);
}

// The signed difference, wrapping instead of overflowing for far-off times.
int64_t SecondsSince(int64_t then, int64_t now) {
    return static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(then));
}

void RankFile(const File &file, int64_t now) {
    const unsigned long size = file.size;
    const unsigned long mtime = static_cast<unsigned long>(file.mtime);
    const unsigned long atime = static_cast<unsigned long>(file.atime);
    sizeMap->Insert(fileIdx, size);
    mtimeMap->Insert(fileIdx, mtime);
    if (SecondsSince(file.atime, now) > kUntouchedSeconds)
        atimeMap->Insert(fileIdx, atime);
}

}  // namespace

int DBInit(TLIBC_SZHASH *pProfile, int mode, const char *szDirectory) {
    const char *directory = szDirectory;
    if (directory == nullptr && pProfile != nullptr) {
        directory = TLIBCSzHashGetValue(pProfile, "real_path_date");
    }
    if (directory == nullptr) {
        TARN_LOG(tarn::kLogError, "get profile path failed");
        return -1;
    }
    databaseOpen = false;
    try {
        OpenAll(directory, mode);
    } catch (const ERR_OPENDB &) {
        TARN_LOG(tarn::kLogError, "failed to create db handler");
        return -1;
    }
    databaseOpen = true;
    return 0;
}

void NewShare(uint32_t shareId, const char *szName) {
    if (!shareHandler)
        return;
    shareHandler->NewShare(shareId, szName != nullptr ? szName : "");
}

uint32_t InsertFolder(REP_FOLDER_INFO folder) {
    const uint32_t id = folderIdx;
    if (folder.blShareRoot != 0)
        folder.parentId = id;
    if (folderHandler)
        folderHandler->AddFolder(id, folder);
    ++folderIdx;
    return id;
}

int InsertFile(REP_FILE_INFO info) {
    const int64_t now = std::time(nullptr);
    if (!CheckSanity())
        return -1;
    if (info.folderId > folderIdx) {
        TARN_LOG(tarn::kLogError, "invalid paramter [file.folderId = %u, folderIdx = %u]",
                 info.folderId, folderIdx);
        return -1;
    }
    const File file(info);
    // A file outside the open folders is still stored; UpdateFolder has said so.
    folderHandler->UpdateFolder(info);
    shareHandler->UpdateShare(info);
    if (!fileHandler->Put(fileIdx, file)) {
        TARN_LOG(tarn::kLogError, "insert file record failed [%u]", fileIdx);
        return -1;
    }
    if (blFindDup && info.blFlagged == 0) {
        const unsigned long key = tarn::dup::CandidateKey(info, classifier);
        if (!dupHandler->AddFile(key, fileIdx)) {
            TARN_LOG(tarn::kLogError, "failed to add duplicate file candidate record [%u, %u]",
                     static_cast<uint32_t>(key), fileIdx);
            return -1;
        }
    }
    RankFile(file, now);
    ++fileIdx;
    return 0;
}

int CommitFolder(uint32_t folderId) {
    if (!CheckSanity())
        return -1;
    return folderHandler->CommitFolder(folderId) ? 0 : -1;
}

int CommitShare(void) {
    if (!CheckSanity())
        return -1;
    return shareHandler->CommitShare() ? 0 : -1;
}

int DBClose(void) {
    databaseOpen = false;
    bool allClosed = CloseIfOpen(fileHandler, openTables.file);
    allClosed = CloseIfOpen(folderHandler, openTables.folder) && allClosed;
    allClosed = CloseIfOpen(dupHandler, openTables.dup) && allClosed;
    allClosed = CloseIfOpen(shareHandler, openTables.share) && allClosed;
    allClosed = CloseIfOpen(sizeMap, openTables.size) && allClosed;
    allClosed = CloseIfOpen(mtimeMap, openTables.mtime) && allClosed;
    allClosed = CloseIfOpen(atimeMap, openTables.atime) && allClosed;
    return allClosed ? 0 : -1;
}
