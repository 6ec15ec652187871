// The exported collection functions over the process-wide scan database.
#include <tarnreport/collection.h>

#include <ctime>
#include <string>
#include <string_view>

#include <tarnreport/options.h>
#include <tarnreport/prepared_file.h>

#include "common/error_value.h"
#include "common/log.h"
#include "dup/candidate_key.h"
#include "scan/file_text.h"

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

// A DBInit succeeded and no DBClose or DBInit came since: the handlers form one database.
bool databaseOpen = false;

[[nodiscard]] bool CheckSanity() {
    if (databaseOpen)
        return true;
    TARN_LOG(tarn::kLogError, "check sanity failed");
    return false;
}

// A failed close is logged and the next handler is closed all the same. Closing a table that
// is closed already does nothing, so handlers kept from an earlier database are harmless here.
template <typename Handler>
[[nodiscard]] bool CloseIfSet(const std::shared_ptr<Handler> &handler) {
    if (!handler)
        return true;
    if (handler->Close())
        return true;
    TARN_LOG(tarn::kLogError, "close db handler failed");
    return false;
}

// Each handler takes its process-wide pointer as soon as it is made: a constructor that throws
// ERR_OPENDB leaves the earlier ones in place and this one and the later ones as they were.
void OpenAll(const std::string &directory, int mode) {
    folderHandler = std::make_shared<FolderHandler>(directory, mode);
    fileHandler = std::make_shared<FileHandler>(directory, folderHandler, mode);
    dupHandler = std::make_shared<DupFileHandler>(directory, fileHandler, mode);
    shareHandler = std::make_shared<ShareHandler>(directory, mode);
    sizeMap = std::make_shared<Map<unsigned long>>(directory, mode, MAP_TYPE_SIZE);
    mtimeMap = std::make_shared<Map<unsigned long>>(directory, mode, MAP_TYPE_MTIME);
    atimeMap = std::make_shared<Map<unsigned long>>(directory, mode, MAP_TYPE_ATIME);
}

// The record InsertFile stores: the fields of File(info), written into one record kept from
// file to file, so that its name reuses its buffer instead of allocating one per file.
File insertedRecord;

const File &RecordOf(const REP_FILE_INFO &info) {
    insertedRecord.folderId = info.folderId;
    insertedRecord.shareId = info.shareId;
    insertedRecord.name.assign(info.szName != nullptr ? info.szName : "");
    insertedRecord.mtime = static_cast<int64_t>(info.pStat->st_mtim.tv_sec);
    insertedRecord.atime = static_cast<int64_t>(info.pStat->st_atim.tv_sec);
    insertedRecord.size = static_cast<uint64_t>(info.pStat->st_size);
    return insertedRecord;
}

// The signed difference, wrapping instead of overflowing for far-off times.
int64_t SecondsSince(int64_t then, int64_t now) {
    return static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(then));
}

void RankFile(uint64_t size, int64_t mtime, int64_t atime, int64_t now) {
    sizeMap->Insert(fileIdx, size);
    mtimeMap->Insert(fileIdx, static_cast<unsigned long>(mtime));
    if (SecondsSince(atime, now) > kUntouchedSeconds)
        atimeMap->Insert(fileIdx, static_cast<unsigned long>(atime));
}

[[nodiscard]] bool CheckFolderId(uint32_t folderId) {
    if (folderId <= folderIdx)
        return true;
    TARN_LOG(tarn::kLogError, "invalid paramter [file.folderId = %u, folderIdx = %u]", folderId,
             folderIdx);
    return false;
}

[[nodiscard]] bool AddCandidate(unsigned long key) {
    if (dupHandler->AddFile(key, fileIdx))
        return true;
    TARN_LOG(tarn::kLogError, "failed to add duplicate file candidate record [%u, %u]",
             static_cast<uint32_t>(key), fileIdx);
    return false;
}

// InsertFile of one prepared file; ids is "folderId,shareId".
[[nodiscard]] bool InsertPrepared(uint32_t folderId, const PreparedFile &file,
                                  const std::string &ids, int64_t now) {
    // A file outside the open folders is still stored; UpdateFolder has said so.
    folderHandler->UpdateFolder(folderId, file.Owner(), file.Size(), file.Flagged());
    shareHandler->UpdateShare(file.Owner(), file.Type(), file.Extension().c_str(), file.Size(),
                              file.Flagged());
    const std::string_view pieces = file.Text();
    if (!fileHandler->PutTextLater(
            fileIdx, {pieces.substr(0, file.IdsAt()), ids, pieces.substr(file.IdsAt())})) {
        TARN_LOG(tarn::kLogError, "insert file record failed [%u]", fileIdx);
        return false;
    }
    if (file.Candidate() && !AddCandidate(file.CandidateKey()))
        return false;
    RankFile(file.Size(), file.Mtime(), file.Atime(), now);
    ++fileIdx;
    return true;
}

}  // namespace

int DBInit(TLIBC_SZHASH *pProfile, int mode, const char *szDirectory) {
    const tarn::ErrorStep step("opening the scan database");
    const char *directory = szDirectory;
    if (directory == nullptr && pProfile != nullptr) {
        directory = TLIBCSzHashGetValue(pProfile, "real_path_date");
    }
    // An empty directory would put the tables at the root of the file system.
    if (directory == nullptr || *directory == '\0') {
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
    const tarn::ErrorStep step("starting a share");
    if (!shareHandler)
        return;
    shareHandler->NewShare(shareId, szName != nullptr ? szName : "");
}

uint32_t InsertFolder(REP_FOLDER_INFO folder) {
    const tarn::ErrorStep step("storing a folder");
    const uint32_t id = folderIdx;
    if (folder.blShareRoot != 0)
        folder.parentId = id;
    if (folderHandler)
        folderHandler->AddFolder(id, folder);
    ++folderIdx;
    return id;
}

int InsertFile(REP_FILE_INFO info) {
    const tarn::ErrorStep step("storing a file");
    const int64_t now = std::time(nullptr);
    if (!CheckSanity())
        return -1;
    if (info.pStat == nullptr) {
        TARN_LOG(tarn::kLogError, "invalid paramter [file.pStat = NULL]");
        return -1;
    }
    if (!CheckFolderId(info.folderId))
        return -1;
    const File &file = RecordOf(info);
    // A file outside the open folders is still stored; UpdateFolder has said so.
    folderHandler->UpdateFolder(info);
    shareHandler->UpdateShare(info);
    if (!fileHandler->Put(fileIdx, file)) {
        TARN_LOG(tarn::kLogError, "insert file record failed [%u]", fileIdx);
        return -1;
    }
    if (blFindDup && info.blFlagged == 0 &&
        !AddCandidate(tarn::dup::CandidateKey(info, classifier)))
        return -1;
    RankFile(file.size, file.mtime, file.atime, now);
    ++fileIdx;
    return 0;
}

int InsertPreparedFiles(uint32_t folderId, uint32_t shareId, const PreparedFile *const *files,
                        std::size_t count, std::size_t *stored) {
    const tarn::ErrorStep step("storing a file");
    const int64_t now = std::time(nullptr);
    *stored = 0;
    if (!CheckSanity() || !CheckFolderId(folderId))
        return -1;
    std::string ids;
    tarn::scan::AppendFileIds(ids, folderId, shareId);
    for (std::size_t i = 0; i < count; ++i) {
        if (!InsertPrepared(folderId, *files[i], ids, now))
            return -1;
        ++*stored;
    }
    return 0;
}

int CommitFolder(uint32_t folderId) {
    const tarn::ErrorStep step("adding a folder's totals");
    if (!CheckSanity())
        return -1;
    return folderHandler->CommitFolder(folderId) ? 0 : -1;
}

int CommitShare(void) {
    const tarn::ErrorStep step("adding a share's totals");
    if (!CheckSanity())
        return -1;
    // A share is done once its files are stored.
    if (!fileHandler->WaitForQueuedPuts())
        return -1;
    return shareHandler->CommitShare() ? 0 : -1;
}

int DBClose(void) {
    const tarn::ErrorStep step("closing the scan database");
    databaseOpen = false;
    bool allClosed = CloseIfSet(fileHandler);
    allClosed = CloseIfSet(folderHandler) && allClosed;
    allClosed = CloseIfSet(dupHandler) && allClosed;
    allClosed = CloseIfSet(shareHandler) && allClosed;
    allClosed = CloseIfSet(sizeMap) && allClosed;
    allClosed = CloseIfSet(mtimeMap) && allClosed;
    allClosed = CloseIfSet(atimeMap) && allClosed;
    return allClosed ? 0 : -1;
}
