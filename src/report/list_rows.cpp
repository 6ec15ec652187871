// File list rows: the files of a ranked map (largest, newest, oldest), key by key.
#include <tarnreport/collection.h>
#include <tarnreport/report_rows.h>

#include <string>
#include <unordered_map>

#include "common/log.h"
#include "report/row_fields.h"

using tarn::kLogError;
using tarn::report::CheckRowArguments;
using tarn::report::FillRow;
using tarn::report::ReleaseRow;

namespace {

enum ListType : int {
    kLargest = 0,
    kOldest = 2,  // any other value: the newest
};

// The files of the current map key not delivered yet; shared by the three list kinds.
IdList pendingFiles;

// The names of the shares met in this pass, by share id. A share record carries the share's
// totals by owner and extension, so that reading it for every row would cost the pass a
// hundred times more than the rows themselves.
std::unordered_map<uint32_t, std::string> shareNames;

// The name of the share; false after logging when its record cannot be read.
[[nodiscard]] bool ShareName(uint32_t shareId, std::string &name) {
    const auto known = shareNames.find(shareId);
    if (known != shareNames.end()) {
        name = known->second;
        return true;
    }
    Share share;
    if (!shareHandler->Get(shareId, share)) {
        TARN_LOG(kLogError, "get share record failed [%u]", shareId);
        return false;
    }
    name = share.name;
    shareNames.emplace(shareId, share.name);
    return true;
}

}  // namespace

int SeqGetListReportData(int first, int type, char **row, int *end) {
    const std::shared_ptr<Map<unsigned long>> &map = type != kLargest ? mtimeMap : sizeMap;
    if (!CheckRowArguments(fileHandler && folderHandler && shareHandler && map, row, end))
        return -1;
    ReleaseRow(row, LIST_REPORT_ROW_FIELDS);
    if (first != 0) {
        map->SetCursor(type == kOldest ? DB_OPT_ASCENDING : DB_OPT_DESCENDING);
        pendingFiles.clear();
        shareNames.clear();
    }
    while (pendingFiles.empty()) {
        unsigned long key = 0;
        bool done = false;
        if (!map->GetNext(key, pendingFiles, done)) {
            if (!done)
                TARN_LOG(kLogError, "get file size record list failed");
            *end = done ? 1 : 0;
            return -1;
        }
    }
    // The file stays pending until its row is made, so a failure repeats on it.
    const uint32_t id = pendingFiles.front();
    File file;
    if (!fileHandler->Get(id, file)) {
        TARN_LOG(kLogError, "get file record failed [%u]", id);
        return -1;
    }
    std::string shareName;
    if (!ShareName(file.shareId, shareName))
        return -1;
    Folder folder;
    if (!folderHandler->Get(file.folderId, folder)) {
        TARN_LOG(kLogError, "get folder record failed [%u]", file.folderId);
        return -1;
    }
    std::optional<std::string> mtime;
    if (type != kLargest)
        mtime = std::to_string(file.mtime);
    if (!FillRow(row,
                 {shareName, folder.path + "/" + file.name, std::to_string(file.size), mtime})) {
        return -1;
    }
    pendingFiles.pop_front();
    return 0;
}
