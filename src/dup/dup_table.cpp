// DupFileHandler: opening dup.db, the plain record operations and the swap through
// .tmpdup.db.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include <tarn/bdb.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "dup/candidate_runs.h"
#include "dup/written_keys.h"
#include "scan/platform_buffer.h"
#include "scan/table_file.h"
#include "scan/table_swap.h"

namespace {

using DupTable = DBHandler<unsigned long, IdList>;
using tarn::scan::kDupTableName;
using tarn::scan::kTemporaryDupTableName;
using tarn::scan::TablePath;

// Whether the table has no record; a table that cannot be read counts as holding some.
bool IsEmpty(TARNBDB *db) {
    if (TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_FIRST) < 0)
        return false;
    tarn::scan::CursorRecord record;
    return tarn::scan::ReadCursorRecord(db, record) < 0 && TLIBCErrGet() == TLIBC_ERR_BDB_END;
}

std::unique_ptr<DupTable> OpenTable(const std::string &directory, int mode) {
    return std::make_unique<DupTable>(
        tarn::scan::OpenTableOrThrow(TablePath(directory, kDupTableName), mode));
}

}  // namespace

DupFileHandler::DupFileHandler(const std::string &directory,
                               std::shared_ptr<FileHandler> fileHandler, int mode)
    : table_(OpenTable(directory, mode)),
      fileHandler_(std::move(fileHandler)),
      directory_(directory),
      writtenKeys_(std::make_unique<tarn::dup::WrittenKeys>()) {
    if (mode != TARNBDB_OPEN_READ && IsEmpty(table_->getRawDB())) {
        writtenKeys_->Start();
        runs_ = std::make_unique<tarn::dup::CandidateRuns>(directory_);
    }
}

DupFileHandler::DupFileHandler(const std::string &directory)
    : fileHandler_(std::make_shared<FileHandler>(directory)),
      directory_(directory),
      writtenKeys_(std::make_unique<tarn::dup::WrittenKeys>()) {
    try {
        table_ = OpenTable(directory_, TARNBDB_OPEN_READ);
    } catch (const ERR_OPENDB &) {
        // The tables opened for this handler alone would otherwise stay open for good.
        static_cast<void>(fileHandler_->Close());
        static_cast<void>(fileHandler_->GetFolderHandler()->Close());
        throw;
    }
}

DupFileHandler::~DupFileHandler() = default;

bool DupFileHandler::Put(unsigned long key, const IdList &ids) {
    // The ids go in front of the candidates written before.
    if (!WriteRuns())
        return false;
    writtenKeys_->Add(key);
    // Noted whatever it merges with: a set of one file noted costs the sample pass one read.
    writtenKeys_->AddRepeated(key);
    return table_->put(key, ids);
}

void DupFileHandler::SetCursor(DBOptType option) {
    table_->setCursor(option);
}

bool DupFileHandler::CreateTmpDB(TARNBDB *&handle) {
    return tarn::scan::OpenTemporaryTable(directory_, kTemporaryDupTableName, handle);
}

bool DupFileHandler::BeginRewrite(TARNBDB *&handle) {
    if (!fileHandler_) {
        TARN_LOG(tarn::kLogError, "sanity check failed (Invalid parameter)");
        return false;
    }
    if (!CreateTmpDB(handle)) {
        TARN_LOG(tarn::kLogError, "create db failed");
        return false;
    }
    return true;
}

bool DupFileHandler::CreateEmptyTmpDB(TARNBDB *&handle) {
    // Records a failed pass left behind must not come back; a missing file is the usual case.
    static_cast<void>(std::remove(TablePath(directory_, kTemporaryDupTableName).c_str()));
    return CreateTmpDB(handle);
}

bool DupFileHandler::ReplaceByTmpDB() {
    const std::string temporaryPath = TablePath(directory_, kTemporaryDupTableName);
    if (TLIBCFileExist(temporaryPath.c_str()) == 0) {
        TARN_LOG(tarn::kLogError, "no such file : %s", temporaryPath.c_str());
        return false;
    }
    writtenKeys_->Stop();
    // The candidates the table layer held back would be written and synced into a file that
    // the rename is about to drop.
    const std::string path = TablePath(directory_, kDupTableName);
    if (std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        TARN_LOG_ERRNO(tarn::kLogError, "rename failed [%s].", temporaryPath.c_str());
        const bool runsWritten = WriteRuns();
        if (!table_->close() || !runsWritten)
            TARN_LOG(tarn::kLogError, "close DB failed [%s]", directory_.c_str());
        return false;
    }
    table_->discard();
    runs_.reset();
    errno = 0;
    TARNBDB *reopened = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    if (reopened == nullptr) {
        TARN_LOG_ERRNO(tarn::kLogError, "open DB failed [%s]", path.c_str());
        return false;
    }
    table_ = std::make_unique<DupTable>(reopened);
    return true;
}

bool DupFileHandler::UseTmpDB() {
    const std::string temporaryPath = TablePath(directory_, kTemporaryDupTableName);
    if (TLIBCFileExist(temporaryPath.c_str()) == 0) {
        TARN_LOG(tarn::kLogError, "no such file : %s", temporaryPath.c_str());
        return false;
    }
    // The table being replaced holds its candidates, should the swap keep it.
    if (!WriteRuns())
        return false;
    // The table is another one now.
    writtenKeys_->Stop();
    return tarn::scan::SwapInTemporaryTable(table_, directory_, kTemporaryDupTableName,
                                            kDupTableName, TARNBDB_OPEN_CREATE);
}
