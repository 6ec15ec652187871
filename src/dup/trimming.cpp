// Trimming file.db to the files that the ranked maps and the duplicate groups refer to.
#include <cstdint>
#include <cstdio>
#include <set>

#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "dup/temporary_table.h"
#include "scan/table_file.h"

void FileHandler::ReserveOnlyTheseIdx(const std::set<uint32_t> &ids) {
    // Records that a killed run left in the temporary table would come back as kept files; a
    // missing file is the usual case.
    static_cast<void>(std::remove(
        tarn::scan::TablePath(directory_, tarn::scan::kTemporaryFileTableName).c_str()));
    TARNBDB *temporaryHandle = nullptr;
    if (!CreateTmpDB(temporaryHandle))
        return;
    tarn::dup::TemporaryTable<unsigned int, File> kept(temporaryHandle);
    SetCursor(DB_OPT_ASCENDING);
    for (;;) {
        uint32_t id = 0;
        File file;
        bool done = false;
        if (!GetNext(id, file, done)) {
            if (done)
                break;
            TARN_LOG(tarn::kLogError, "get DB record failed");
            return;
        }
        if (ids.count(id) == 0)
            continue;
        if (!kept.table().put(id, file)) {
            TARN_LOG(tarn::kLogError, "write hash record failed");
            return;
        }
    }
    if (!kept.Close()) {
        TARN_LOG(tarn::kLogError, "close DB failed [%s]", directory_.c_str());
        return;
    }
    if (!UseTmpDB())
        TARN_LOG(tarn::kLogError, "failed to change handler db");
}

extern "C" void TrimFileDB(void) {
    if (!fileHandler || !dupHandler || !sizeMap || !mtimeMap || !atimeMap)
        return;
    std::set<uint32_t> ids;
    sizeMap->GetAllFileIdx(ids);
    mtimeMap->GetAllFileIdx(ids);
    atimeMap->GetAllFileIdx(ids);
    // Trimming with an incomplete set would drop files that duplicate groups still name.
    if (!dupHandler->GetAllFileIdx(ids))
        return;
    fileHandler->ReserveOnlyTheseIdx(ids);
}
