// DupFileHandler: opening dup.db, the plain record operations and the swap through
// .tmpdup.db.
#include <cstdio>
#include <memory>
#include <string>

#include <tarn/bdb.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "scan/table_file.h"

namespace {

using DupTable = DBHandler<unsigned long, IdList>;
using tarn::scan::kDupTableName;
using tarn::scan::kTemporaryDupTableName;
using tarn::scan::TablePath;

std::unique_ptr<DupTable> OpenTable(const std::string &directory, int mode) {
    return std::make_unique<DupTable>(
        tarn::scan::OpenTableOrThrow(TablePath(directory, kDupTableName), mode));
}

}  // namespace

DupFileHandler::DupFileHandler(const std::string &directory,
                               std::shared_ptr<FileHandler> fileHandler, int mode)
    : pending_(10),
      table_(OpenTable(directory, mode)),
      fileHandler_(std::move(fileHandler)),
      directory_(directory) {}

DupFileHandler::DupFileHandler(const std::string &directory)
    : pending_(10), fileHandler_(std::make_shared<FileHandler>(directory)), directory_(directory) {
    try {
        table_ = OpenTable(directory_, TARNBDB_OPEN_READ);
    } catch (const ERR_OPENDB &) {
        // The tables opened for this handler alone would otherwise stay open for good.
        static_cast<void>(fileHandler_->Close());
        static_cast<void>(fileHandler_->GetFolderHandler()->Close());
        throw;
    }
}

bool DupFileHandler::Put(unsigned long key, const IdList &ids) {
    return table_->put(key, ids);
}

void DupFileHandler::SetCursor(DBOptType option) {
    table_->setCursor(option);
}

bool DupFileHandler::CreateTmpDB(TARNBDB *&handle) {
    const std::string path = TablePath(directory_, kTemporaryDupTableName);
    handle = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_CREATE, 0);
    if (handle == nullptr) {
        TARN_LOG(tarn::kLogError, "open DB failed [%s].", path.c_str());
        return false;
    }
    return true;
}

bool DupFileHandler::CreateEmptyTmpDB(TARNBDB *&handle) {
    // Records a failed pass left behind must not come back; a missing file is the usual case.
    static_cast<void>(std::remove(TablePath(directory_, kTemporaryDupTableName).c_str()));
    return CreateTmpDB(handle);
}

bool DupFileHandler::UseTmpDB() {
    const std::string temporaryPath = TablePath(directory_, kTemporaryDupTableName);
    const std::string tablePath = TablePath(directory_, kDupTableName);
    if (TLIBCFileExist(temporaryPath.c_str()) == 0) {
        TARN_LOG(tarn::kLogError, "no such file : %s", temporaryPath.c_str());
        return false;
    }
    const bool closed = table_->close();
    // The platform releases the handle even when its close fails; never use it again.
    table_ = std::make_unique<DupTable>(nullptr);
    if (!closed) {
        TARN_LOG(tarn::kLogError, "close DB failed [%s]", directory_.c_str());
        return false;
    }
    if (std::rename(temporaryPath.c_str(), tablePath.c_str()) != 0) {
        TARN_LOG(tarn::kLogError, "rename failed [%s].", temporaryPath.c_str());
        return false;
    }
    TARNBDB *db = TLIBCBdbOpen(tablePath.c_str(), TARNBDB_OPEN_CREATE, 0);
    if (db == nullptr) {
        TARN_LOG(tarn::kLogError, "open DB failed [%s]", tablePath.c_str());
        return false;
    }
    table_ = std::make_unique<DupTable>(db);
    return true;
}
