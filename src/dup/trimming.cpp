// Trimming file.db to the files that the ranked maps and the duplicate groups refer to.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "dup/temporary_table.h"
#include "scan/table_file.h"

namespace {

// Writes the kept records into the open temporary table and closes it; false after logging.
bool WriteKept(FileHandler &files, TARNBDB *temporaryHandle, const std::set<uint32_t> &ids,
               const std::string &directory) {
    tarn::dup::TemporaryTable<unsigned int, File> kept(temporaryHandle);
    files.SetCursor(DB_OPT_ASCENDING);
    for (;;) {
        uint32_t id = 0;
        File file;
        bool done = false;
        // Only the kept records are decoded: a trim keeps a few thousand of millions.
        if (!files.GetNextOf(ids, id, file, done)) {
            if (done)
                break;
            TARN_LOG(tarn::kLogError, "get DB record failed");
            return false;
        }
        if (!kept.table().put(id, file)) {
            TARN_LOG(tarn::kLogError, "write hash record failed");
            return false;
        }
    }
    if (!kept.Close()) {
        TARN_LOG(tarn::kLogError, "close DB failed [%s]", directory.c_str());
        return false;
    }
    return true;
}

}  // namespace

void FileHandler::ReserveOnlyTheseIdx(const std::set<uint32_t> &ids) {
    // Records that a killed run left in the temporary table would come back as kept files; a
    // missing file is the usual case.
    const std::string temporaryPath =
        tarn::scan::TablePath(directory_, tarn::scan::kTemporaryFileTableName);
    static_cast<void>(std::remove(temporaryPath.c_str()));
    TARNBDB *temporaryHandle = nullptr;
    if (!CreateTmpDB(temporaryHandle))
        return;
    const bool written = WriteKept(*this, temporaryHandle, ids, directory_);
    if (written && UseTmpDB())
        return;
    if (written)
        TARN_LOG(tarn::kLogError, "failed to change handler db");
    // A trim that failed leaves file.db whole, and no temporary table in the finished run.
    static_cast<void>(std::remove(temporaryPath.c_str()));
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
