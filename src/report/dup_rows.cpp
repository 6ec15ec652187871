// Duplicate list rows: the files of each confirmed group of dup.db, numbered by group.
#include <tarnreport/collection.h>
#include <tarnreport/report_rows.h>

#include <string>

#include "common/log.h"
#include "report/row_fields.h"

using tarn::kLogError;
using tarn::report::CheckRowArguments;
using tarn::report::FillRow;
using tarn::report::ReleaseRow;

namespace {

// The files of the current group not delivered yet, and the group's number in this pass.
IdList pendingFiles;
uint32_t groupNumber = 0;

}  // namespace

int SeqGetDupFileListReportData(int first, char **row, int *end) {
    if (!CheckRowArguments(folderHandler && dupHandler && fileHandler, row, end))
        return -1;
    ReleaseRow(row, DUP_REPORT_ROW_FIELDS);
    if (first != 0) {
        pendingFiles.clear();
        groupNumber = 0;
        dupHandler->SetCursor(DB_OPT_ASCENDING);
    }
    while (pendingFiles.empty()) {
        unsigned long key = 0;
        bool done = false;
        if (!dupHandler->GetNext(key, pendingFiles, done)) {
            if (!done)
                TARN_LOG(kLogError, "get duplicate file record failed");
            *end = done ? 1 : 0;
            return -1;
        }
        if (!pendingFiles.empty())
            ++groupNumber;
    }
    // The file stays pending until its row is made, so a failure repeats on it.
    const uint32_t id = pendingFiles.front();
    File file;
    if (!fileHandler->Get(id, file)) {
        TARN_LOG(kLogError, "get file record failed [%u]", id);
        return -1;
    }
    Folder folder;
    if (!folderHandler->Get(file.folderId, folder)) {
        TARN_LOG(kLogError, "get folder record failed [%u]", file.folderId);
        return -1;
    }
    // A share root folder carries the share's name.
    Folder shareRoot;
    if (!folderHandler->Get(file.shareId, shareRoot)) {
        TARN_LOG(kLogError, "get share folder record failed [%u]", file.shareId);
        return -1;
    }
    if (!FillRow(row, {std::to_string(groupNumber), shareRoot.name, folder.path + "/" + file.name,
                       std::to_string(file.size), std::to_string(file.mtime)})) {
        return -1;
    }
    pendingFiles.pop_front();
    return 0;
}
