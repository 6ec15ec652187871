// file.db: opening it, the plain record operations, file paths and the swap that puts a
// rewritten table in its place.
#include <tarnreport/tables.h>

#include "common/log.h"
#include "scan/file_path.h"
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

bool FileHandler::Put(uint32_t id, const File &file) {
    if (!table_->put(id, file))
        return false;
    ++recordsPut_;
    return true;
}

bool FileHandler::PutText(uint32_t id, const std::string &text) {
    if (!table_->putText(id, text))
        return false;
    ++recordsPut_;
    return true;
}

bool FileHandler::Get(uint32_t id, File &file) {
    return table_->get(id, file);
}

bool FileHandler::Find(uint32_t id, File &file, bool &found) {
    return table_->find(id, file, found);
}

void FileHandler::SetCursor(DBOptType option) {
    table_->setCursor(option);
}

bool FileHandler::GetNext(uint32_t &id, File &file, bool &done) {
    return table_->getNext(id, file, done);
}

bool FileHandler::GetNextOf(const std::set<uint32_t> &ids, uint32_t &id, File &file, bool &done) {
    return table_->getNextOf(ids, id, file, done);
}

bool FileHandler::Close() {
    return table_->close();
}

bool FileHandler::GetFilePath(uint32_t id, std::string &path) {
    File file;
    return tarn::scan::ReadFileAndPath(*this, id, file, path);
}

bool FileHandler::CreateTmpDB(TARNBDB *&handle) {
    return tarn::scan::OpenTemporaryTable(directory_, kTemporaryFileTableName, handle);
}

bool FileHandler::UseTmpDB() {
    return tarn::scan::SwapInTemporaryTable(table_, directory_, kTemporaryFileTableName,
                                            kFileTableName, TARNBDB_OPEN_WRITE);
}
