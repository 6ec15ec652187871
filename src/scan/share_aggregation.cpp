// Share totals while a share is walked: every file given between NewShare and CommitShare is
// counted per owner and category and per category and extension, then written once.
#include <tarnreport/tables.h>

#include "common/log.h"
#include "index/file_types.h"
#include "scan/sum_lookup.h"

void ShareHandler::NewShare(uint32_t id, const std::string &name) {
    ClearCurrentShare();
    current_.id = id;
    current_.name = name;
}

bool ShareHandler::UpdateShare(const REP_FILE_INFO &file) {
    // No category text is no category key: the file counts as other.
    const FileType type =
        tarn::index::FileTypeOfKey(file.szType != nullptr ? file.szType : std::string_view());
    UpdateShare(file.pStat->st_uid, type, file.szExt != nullptr ? file.szExt : "",
                static_cast<uint64_t>(file.pStat->st_size), file.blFlagged != 0);
    return true;
}

void ShareHandler::UpdateShare(uint32_t owner, FileType type, const char *extension, uint64_t size,
                               bool flagged) {
    lookup_->owners.In(current_.ownerTypeSums, owner)[type].add(size, flagged);
    lookup_->extensions.In(current_.typeExtSums, type, extension).add(size, flagged);
}

bool ShareHandler::CommitShare() {
    if (!Put(current_.id, current_)) {
        TARN_LOG(tarn::kLogError, "write share record failed [%u]", current_.id);
        return false;
    }
    ClearCurrentShare();
    return true;
}

void ShareHandler::ClearCurrentShare() {
    lookup_->Forget();
    current_.clear();
}
