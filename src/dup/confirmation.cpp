// Duplicate confirmation: candidate sets split by content hash into groups, written in place
// of dup.db up to the profile's file limit.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/hashing.h>
#include <tarnreport/options.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "dup/duplicate_limit.h"
#include "dup/temporary_table.h"

namespace {

using Groups = std::unordered_map<unsigned long, IdList>;

// The groups of one candidate set in the order of their first file in the set, so that
// group numbers, and where the limit cuts, follow the candidate record rather than hash
// values.
std::vector<const IdList *> InRecordOrder(const IdList &record, const Groups &groups) {
    std::unordered_map<uint32_t, std::size_t> position;
    std::size_t index = 0;
    for (const uint32_t id : record)
        position.emplace(id, index++);
    std::vector<const IdList *> ordered;
    ordered.reserve(groups.size());
    for (const auto &entry : groups)
        ordered.push_back(&entry.second);
    std::sort(ordered.begin(), ordered.end(), [&position](const IdList *a, const IdList *b) {
        return position.at(a->front()) < position.at(b->front());
    });
    return ordered;
}

}  // namespace

bool DupFileHandler::GroupList(const IdList &ids, Groups &groups, bool fullHash) {
    if (!fileHandler_) {
        TARN_LOG(tarn::kLogError, "sanity check failed (invalid parameter)");
        return false;
    }
    groups.clear();
    if (ids.size() < 2)
        return true;
    for (const uint32_t id : ids) {
        std::string path;
        if (!fileHandler_->GetFilePath(id, path)) {
            TARN_LOG(tarn::kLogError, "get file path failed [%u]", id);
            return false;
        }
        uint64_t hash = 0;
        const bool hashed =
            fullHash ? FileHasher::GetFullHash(path, hash) : FileHasher::GetSampleHash(path, hash);
        if (!hashed) {
            TARN_LOG(tarn::kLogMinor,
                     fullHash ? "full hash failed [%s]" : "sample hash failed [%s]", path.c_str());
            continue;
        }
        groups[hash].push_back(id);
    }
    for (auto entry = groups.begin(); entry != groups.end();) {
        entry = entry->second.size() < 2 ? groups.erase(entry) : std::next(entry);
    }
    return true;
}

bool DupFileHandler::Compare(bool fullHash, uint32_t limit) {
    TARNBDB *temporaryHandle = nullptr;
    if (!BeginRewrite(temporaryHandle))
        return false;
    tarn::dup::TemporaryTable<unsigned long, IdList> output(temporaryHandle);
    SetCursor(DB_OPT_ASCENDING);
    uint32_t fileCount = 0;
    unsigned long groupNumber = 0;
    Groups groups(10);
    while (fileCount < limit) {
        unsigned long key = 0;
        IdList record;
        bool done = false;
        if (!GetNext(key, record, done)) {
            if (done)
                break;
            TARN_LOG(tarn::kLogError, "get DB record failed");
            return false;
        }
        if (record.size() < 2)
            continue;
        if (!GroupList(record, groups, fullHash)) {
            TARN_LOG(tarn::kLogError, "failed to group list");
            return false;
        }
        for (const IdList *group : InRecordOrder(record, groups)) {
            fileCount += static_cast<uint32_t>(group->size());
            if (fileCount > limit)
                break;
            if (!output.table().put(groupNumber, *group)) {
                TARN_LOG(tarn::kLogError, "write hash record failed");
                return false;
            }
            ++groupNumber;
        }
    }
    if (!output.Close()) {
        TARN_LOG(tarn::kLogError, "close DB failed [%s]", directory_.c_str());
        return false;
    }
    if (!UseTmpDB()) {
        TARN_LOG(tarn::kLogError, "failed to change handler db");
        return false;
    }
    return true;
}

void DupFileHandler::ClearRecord() {
    // Candidates still pending would be written into the cleared table by the next read and
    // come back as unconfirmed groups.
    pending_.clear();
    pendingCount_ = 0;
    dirty_ = false;
    TARNBDB *temporaryHandle = nullptr;
    if (!CreateEmptyTmpDB(temporaryHandle)) {
        TARN_LOG(tarn::kLogError, "create db failed");
        return;
    }
    // Closed before the swap: the file must not be open twice once it is dup.db.
    if (TLIBCBdbClose(temporaryHandle) < 0)
        TARN_LOG(tarn::kLogError, "close db failed.");
    if (!UseTmpDB())
        TARN_LOG(tarn::kLogError, "failed to change handler db");
}

extern "C" int FindDuplicate(TLIBC_SZHASH *pProfile, int fullPass) {
    if (!dupHandler) {
        TARN_LOG(tarn::kLogError, "check sanity failed");
        return -1;
    }
    if (!blFindDup)
        return 0;
    const char *limitText =
        pProfile != nullptr ? TLIBCSzHashGetValue(pProfile, "duplicate_number") : nullptr;
    const uint32_t limit = tarn::dup::DuplicateLimit(limitText);
    if (fullPass == 0 && !dupHandler->SortDBBySize()) {
        TARN_LOG(tarn::kLogError,
                 "sort duplicate file candidate failed, start to clear duplicate db");
        dupHandler->ClearRecord();
        return -1;
    }
    if (!dupHandler->Compare(fullPass != 0, limit)) {
        TARN_LOG(tarn::kLogError, "compare duplicate file failed, start to clear duplicate db");
        dupHandler->ClearRecord();
        return -1;
    }
    return 0;
}
