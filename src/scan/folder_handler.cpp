// folder.db: opening it, the plain record operations and the stored folder paths. The
// aggregation of the open folders lives beside this file.
#include <tarnreport/tables.h>

#include "common/log.h"
#include "scan/canonical_record.h"
#include "scan/sum_lookup.h"
#include "scan/table_file.h"

using tarn::kLogError;
using tarn::scan::kFolderTableName;
using tarn::scan::OpenTableOrThrow;
using tarn::scan::TablePath;

FolderHandler::FolderHandler(const std::string &directory, int mode)
    : table_(std::make_unique<DBHandler<unsigned int, Folder>>(
          OpenTableOrThrow(TablePath(directory, kFolderTableName), mode))),
      lookup_(std::make_unique<SumLookup>()) {}

// Defined here, where sum_lookup.h makes SumLookup a complete type, which deleting lookup_ needs.
FolderHandler::~FolderHandler() = default;

// Decodes the whole record just for its path. Only the table is asked, not openFolders_, so a new
// folder's path can be read once CommitFolder has stored it; path stays unchanged on failure.
bool FolderHandler::GetFolderPath(uint32_t id, std::string &path) {
    Folder folder;
    if (!table_->get(id, folder)) {
        TARN_LOG(kLogError, "get folder record failed [%u]", id);
        return false;
    }
    path = std::move(folder.path);
    return true;
}

// CommitFolder stores the finished totals through here; a direct call leaves openFolders_
// untouched.
bool FolderHandler::Put(uint32_t id, const Folder &folder) {
    return table_->put(id, folder);
}

bool FolderHandler::Get(uint32_t id, Folder &folder) {
    return table_->get(id, folder);
}

void FolderHandler::SetCursor(DBOptType option) {
    table_->setCursor(option);
}

bool FolderHandler::GetNext(uint32_t &id, Folder &folder, bool &done) {
    return table_->getNext(id, folder, done);
}

bool FolderHandler::GetNextSummary(uint32_t &id, FolderSummary &folder, bool &done) {
    return table_->getNextText(
        id,
        [&folder](const char *text, std::size_t length) {
            return tarn::scan::ReadFolderSummary(text, length, folder);
        },
        done);
}

bool FolderHandler::Close() {
    return table_->close();
}
