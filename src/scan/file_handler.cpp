// file.db: opening it, the plain record operations, file paths and the swap that puts a
// rewritten table in its place.
#include <tarnreport/tables.h>

#include <cerrno>

#include <tarn/tlibc.h>

#include "common/log.h"
#include "scan/background_puts.h"
#include "scan/file_path.h"
#include "scan/key_text.h"
#include "scan/table_file.h"
#include "scan/table_swap.h"

using tarn::kLogError;
using tarn::scan::kFileTableName;
using tarn::scan::kTemporaryFileTableName;
using tarn::scan::OpenTableOrThrow;
using tarn::scan::TablePath;

FileHandler::FileHandler(const std::string &directory, std::shared_ptr<FolderHandler> folderHandler,
                         int mode)
    : table_(std::make_unique<DBHandler<unsigned int, File>>(
          OpenTableOrThrow(TablePath(directory, kFileTableName), mode))),
      folderHandler_(std::move(folderHandler)),
      directory_(directory) {}

FileHandler::FileHandler(const std::string &directory)
    : folderHandler_(std::make_shared<FolderHandler>(directory, TARNBDB_OPEN_READ)),
      directory_(directory) {
    // The folder table is opened first, so a directory without one fails before file.db is
    // looked at; a failure on file.db closes the folder table this handler opened.
    try {
        table_ = std::make_unique<DBHandler<unsigned int, File>>(
            OpenTableOrThrow(TablePath(directory, kFileTableName), TARNBDB_OPEN_READ));
    } catch (const ERR_OPENDB &) {
        (void)folderHandler_->Close();
        throw;
    }
}

FileHandler::~FileHandler() = default;

bool FileHandler::WaitForQueuedPuts() {
    return later_ == nullptr || later_->Settle() || ReportFailedPut();
}

// Logs the failed put as the put itself would have, with its system error and platform code,
// on the thread that goes on to report it. False.
bool FileHandler::ReportFailedPut() {
    const tarn::scan::FailedPut &failure = later_->Failure();
    TLIBCErrSetEx(failure.platformCode, __FILE__, __LINE__);
    errno = failure.error;
    TARN_LOG_ERRNO(kLogError, "set DB failed [%s, %s].", failure.key.c_str(),
                   failure.value.c_str());
    return false;
}

bool FileHandler::PutTextLater(uint32_t id, std::initializer_list<std::string_view> textPieces) {
    if (later_ == nullptr) {
        // A closed table refuses the put at once.
        if (table_->getRawDB() == nullptr) {
            std::string text;
            for (const std::string_view piece : textPieces)
                text += piece;
            return PutText(id, text);
        }
        later_ = std::make_unique<tarn::scan::BackgroundPuts>(table_->getRawDB());
    }
    if (!later_->Add(tarn::scan::KeyText(id), textPieces))
        return ReportFailedPut();
    ++recordsPut_;
    return true;
}

bool FileHandler::Put(uint32_t id, const File &file) {
    if (!WaitForQueuedPuts() || !table_->put(id, file))
        return false;
    ++recordsPut_;
    return true;
}

bool FileHandler::PutText(uint32_t id, const std::string &text) {
    if (!WaitForQueuedPuts() || !table_->putText(id, text))
        return false;
    ++recordsPut_;
    return true;
}

bool FileHandler::Get(uint32_t id, File &file) {
    return WaitForQueuedPuts() && table_->get(id, file);
}

bool FileHandler::Find(uint32_t id, File &file, bool &found) {
    return WaitForQueuedPuts() && table_->find(id, file, found);
}

void FileHandler::SetCursor(DBOptType option) {
    // A failed put makes the walk fail at its first step.
    table_->setCursor(option);
}

bool FileHandler::GetNext(uint32_t &id, File &file, bool &done) {
    return WaitForQueuedPuts() && table_->getNext(id, file, done);
}

bool FileHandler::GetNextOf(const std::set<uint32_t> &ids, uint32_t &id, File &file, bool &done) {
    return WaitForQueuedPuts() && table_->getNextOf(ids, id, file, done);
}

bool FileHandler::Close() {
    // The table is closed also after a failed put, which makes the close fail.
    const bool settled = WaitForQueuedPuts();
    later_.reset();
    return table_->close() && settled;
}

bool FileHandler::GetFilePath(uint32_t id, std::string &path) {
    File file;
    return tarn::scan::ReadFileAndPath(*this, id, file, path);
}

bool FileHandler::CreateTmpDB(TARNBDB *&handle) {
    return tarn::scan::OpenTemporaryTable(directory_, kTemporaryFileTableName, handle);
}

bool FileHandler::UseTmpDB() {
    if (!WaitForQueuedPuts())
        return false;
    later_.reset();
    return tarn::scan::SwapInTemporaryTable(table_, directory_, kTemporaryFileTableName,
                                            kFileTableName, TARNBDB_OPEN_WRITE);
}
