// Duplicate confirmation: candidate sets split by content hash into groups, written in place
// of dup.db up to the profile's file limit.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/hashing.h>
#include <tarnreport/options.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "dup/candidate_hash.h"
#include "dup/duplicate_limit.h"
#include "dup/temporary_table.h"
#include "scan/file_path.h"

namespace {

using Groups = std::unordered_map<unsigned long, IdList>;
using tarn::dup::CandidateHash;

// What files of one group have in common: the content hash and what the candidate rule
// compares. Equal candidate keys do not make these equal, as the key is a 32-bit hash of them.
// The modification time is the one read when hashing, as file.db keeps only its low 32 bits.
struct GroupKey {
    uint64_t size = 0;
    std::string name;   // empty when names may differ
    int64_t mtime = 0;  // 0 when modification times may differ
    uint64_t hash = 0;

    bool operator<(const GroupKey &other) const {
        return std::tie(size, name, mtime, hash) <
               std::tie(other.size, other.name, other.mtime, other.hash);
    }
};

GroupKey KeyOf(const File &file, const CandidateHash &hashed, const Classifier &criteria) {
    GroupKey key;
    key.size = file.size;
    if (criteria.anyFileName == 0)
        key.name = file.name;
    if (criteria.anyMtime == 0)
        key.mtime = hashed.mtime;
    key.hash = hashed.value;
    return key;
}

// One group being gathered: where its first file stands in the candidate set, its ids, and
// the files they name, so that a second name of one file is not taken for a copy of it.
struct Gathered {
    unsigned long firstPosition = 0;
    IdList ids;
    std::set<std::pair<dev_t, ino_t>> files;
};

// The groups of one candidate set in the order of their first file in the set, so that group
// numbers, and where the limit cuts, follow the candidate record rather than hash values.
std::vector<const IdList *> InRecordOrder(const Groups &groups) {
    std::vector<std::pair<unsigned long, const IdList *>> keyed;
    keyed.reserve(groups.size());
    for (const auto &[firstPosition, ids] : groups)
        keyed.emplace_back(firstPosition, &ids);
    std::sort(keyed.begin(), keyed.end());
    std::vector<const IdList *> ordered;
    ordered.reserve(keyed.size());
    for (const auto &entry : keyed)
        ordered.push_back(entry.second);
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
    std::map<GroupKey, Gathered> gathered;
    unsigned long position = 0;
    for (const uint32_t id : ids) {
        const unsigned long at = position++;
        File file;
        tarn::dup::CandidateFile candidate;
        if (!tarn::scan::ReadFileAndPath(*fileHandler_, id, file, candidate.path)) {
            TARN_LOG(tarn::kLogError, "get file path failed [%u]", id);
            return false;
        }
        candidate.size = file.size;
        candidate.mtime = file.mtime;
        CandidateHash hashed;
        if (!tarn::dup::HashCandidate(candidate, fullHash, hashed)) {
            TARN_LOG(tarn::kLogMinor,
                     fullHash ? "full hash failed [%s]" : "sample hash failed [%s]",
                     candidate.path.c_str());
            continue;
        }
        const auto [entry, isNew] = gathered.try_emplace(KeyOf(file, hashed, classifier));
        Gathered &group = entry->second;
        if (isNew)
            group.firstPosition = at;
        if (group.files.emplace(hashed.device, hashed.inode).second)
            group.ids.push_back(id);
    }
    for (auto &[key, group] : gathered) {
        if (group.ids.size() >= 2)
            groups.emplace(group.firstPosition, std::move(group.ids));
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
        for (const IdList *group : InRecordOrder(groups)) {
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
    errno = 0;
    if (TLIBCBdbClose(temporaryHandle) < 0)
        TARN_LOG_ERRNO(tarn::kLogError, "close db failed.");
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
