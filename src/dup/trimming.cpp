// Trimming file.db to the files that the ranked maps and the duplicate groups refer to.
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/tables.h>

#include "common/error_value.h"
#include "common/log.h"
#include "dup/group_store.h"
#include "dup/temporary_table.h"
#include "scan/table_file.h"

namespace {

// A random read costs about as much as this many steps of a walk: a trim that keeps fewer
// than one file in so many reads the kept ones by their keys.
constexpr uint64_t kWalkStepsPerRead = 32;

// Copies the kept records, read by their keys in ascending order, as the walk would meet them.
bool CopyKeptByKey(FileHandler &files, tarn::dup::TemporaryTable<unsigned int, File> &kept,
                   const std::set<uint32_t> &ids) {
    for (const uint32_t id : ids) {
        File file;
        bool found = false;
        if (!files.Find(id, file, found)) {
            TARN_LOG(tarn::kLogError, "get DB record failed");
            return false;
        }
        if (found && !kept.table().put(id, file)) {
            TARN_LOG(tarn::kLogError, "write hash record failed");
            return false;
        }
    }
    return true;
}

// Copies the kept records met in one walk of the file table.
bool CopyKeptByWalk(FileHandler &files, tarn::dup::TemporaryTable<unsigned int, File> &kept,
                    const std::set<uint32_t> &ids) {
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
    return true;
}

// Writes the kept records into the open temporary table and closes it; false after logging.
bool WriteKept(FileHandler &files, TARNBDB *temporaryHandle, const std::set<uint32_t> &ids,
               const std::string &directory) {
    tarn::dup::TemporaryTable<unsigned int, File> kept(temporaryHandle);
    const bool fewKept = ids.size() * kWalkStepsPerRead < files.RecordsPut();
    if (!(fewKept ? CopyKeptByKey(files, kept, ids) : CopyKeptByWalk(files, kept, ids)))
        return false;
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
    const tarn::ErrorStep step("trimming file.db");
    if (!fileHandler || !dupHandler || !sizeMap || !mtimeMap || !atimeMap)
        return;
    std::set<uint32_t> ids;
    sizeMap->GetAllFileIdx(ids);
    mtimeMap->GetAllFileIdx(ids);
    atimeMap->GetAllFileIdx(ids);
    // Trimming with an incomplete set would drop files that duplicate groups still name.
    if (!dupHandler->GetAllFileIdx(ids))
        return;
    // Every copy of every stored group too, also those beyond dup.db's limit.
    if (!tarn::dup::AddStoredGroupIds(dupHandler->GetDirectory(), ids))
        return;
    fileHandler->ReserveOnlyTheseIdx(ids);
}
