// DupFileHandler: gathering candidates in memory, writing them in batches, reading them back,
// and re-keying the candidate sets by size rank.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <tarn/bdb.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "dup/candidate_batch.h"
#include "dup/candidate_runs.h"
#include "dup/candidate_sets.h"
#include "dup/temporary_table.h"
#include "dup/written_keys.h"
#include "scan/key_text.h"
#include "scan/platform_buffer.h"
#include "scan/table_file.h"

namespace {

// Additions between two automatic writes of the pending candidates.
constexpr int kFlushEvery = 10000;

[[nodiscard]] bool WriteRanked(TARNBDB *db, uint64_t rank, const std::string &text) {
    const std::string key = tarn::scan::KeyText(rank);
    errno = 0;
    if (TLIBCBdbSet(db, key.c_str(), static_cast<int>(key.size() + 1), text.c_str(),
                    static_cast<int>(text.size() + 1)) < 0) {
        TARN_LOG_ERRNO(tarn::kLogError, "set db failed.");
        return false;
    }
    return true;
}

// The keys of the sets of two or more files, when the handler wrote every key of its table and
// the keys' ascending order is the table's; null when only a walk of every set finds them.
const std::vector<uint64_t> *MultiFileKeys(tarn::dup::WrittenKeys &written) {
    if (!written.RepeatedKnown())
        return nullptr;
    const std::vector<uint64_t> &keys = written.Repeated();
    return keys.empty() || keys.back() < tarn::scan::kFilledKeysBelow ? &keys : nullptr;
}

}  // namespace

bool DupFileHandler::AddFile(unsigned long key, uint32_t id) {
    dirty_ = true;
    pending_.push_back({key, id});
    ++pendingCount_;
    if (pendingCount_ >= kFlushEvery)
        return WriteBatch();
    return true;
}

bool DupFileHandler::FlushDB() {
    return WriteBatch() && WriteRuns();
}

bool DupFileHandler::WriteBatch() {
    if (!dirty_)
        return true;
    if (runs_) {
        tarn::dup::SortByKey(pending_);
        errno = 0;
        if (!runs_->Add(pending_)) {
            TARN_LOG_ERRNO(tarn::kLogError, "write data failed");
            return false;
        }
        pending_.clear();
    } else if (!tarn::dup::WriteCandidates(*table_, *writtenKeys_, pending_)) {
        // A failed put leaves its key's candidates and the later ones pending.
        return false;
    }
    pendingCount_ = 0;
    dirty_ = false;
    return true;
}

bool DupFileHandler::WriteRuns() {
    if (!runs_)
        return true;
    // The table holds nothing else: each key is new to it, and they come in ascending order.
    IdList list;
    bool written = true;
    errno = 0;
    const bool merged =
        runs_->Merge([this, &list, &written](unsigned long key, const std::vector<uint32_t> &ids) {
            list.assign(ids.begin(), ids.end());
            if (ids.size() >= 2)
                writtenKeys_->AddRepeated(key);
            written = table_->putNew(key, list);
            writtenKeys_->Add(key);
            return written;
        });
    if (!merged) {
        if (written)
            TARN_LOG_ERRNO(tarn::kLogError, "read candidates failed");
        TARN_LOG(tarn::kLogError, "write data failed");
        return false;
    }
    runs_.reset();
    return true;
}

bool DupFileHandler::Get(unsigned long key, IdList &ids) {
    if (!FlushDB())
        return false;
    return table_->get(key, ids);
}

bool DupFileHandler::GetNext(unsigned long &key, IdList &ids, bool &done) {
    if (!FlushDB())
        return false;
    return table_->getNext(key, ids, done);
}

bool DupFileHandler::Close() {
    // Closed also when the flush failed, so that the handle is released after a full disk.
    const bool flushed = FlushDB();
    const bool closed = table_->close();
    return flushed && closed;
}

bool DupFileHandler::GetAllFileIdx(std::set<uint32_t> &ids) {
    SetCursor(DB_OPT_ASCENDING);
    unsigned long key = 0;
    IdList record;
    bool done = false;
    while (GetNext(key, record, done))
        ids.insert(record.begin(), record.end());
    return done;
}

bool DupFileHandler::RankSets(tarn::dup::RankedSets &sets) {
    if (runs_) {
        if (!WriteBatch()) {
            TARN_LOG(tarn::kLogError, "flush db failed");
            return false;
        }
        return sets.Rank(*runs_, *fileHandler_);
    }
    TARNBDB *db = FlushedTable();
    return db != nullptr && sets.Rank(db, *fileHandler_, MultiFileKeys(*writtenKeys_));
}

TARNBDB *DupFileHandler::FlushedTable() {
    if (!FlushDB()) {
        TARN_LOG(tarn::kLogError, "flush db failed");
        return nullptr;
    }
    TARNBDB *db = table_->getRawDB();
    if (db == nullptr)
        TARN_LOG(tarn::kLogError, "get db failed");
    return db;
}

bool DupFileHandler::VisitRankedSets(
    const std::function<bool(uint64_t size, const IdList &ids)> &visit) {
    if (!fileHandler_) {
        TARN_LOG(tarn::kLogError, "sanity check failed (Invalid parameter)");
        return false;
    }
    tarn::dup::RankedSets sets(tarn::scan::TablePath(directory_, tarn::dup::kRankingTableName));
    if (!RankSets(sets))
        return false;
    std::string text;
    uint64_t size = 0;
    IdList ids;
    for (;;) {
        const tarn::dup::Take taken = sets.Next(text, &size);
        if (taken == tarn::dup::Take::kEnd)
            return true;
        if (taken == tarn::dup::Take::kFailed)
            return false;
        if (!Parsor<unsigned long, IdList>::getDataObject(text.c_str(), text.size() + 1, ids)) {
            TARN_LOG(tarn::kLogError, "get file id failed");
            return false;
        }
        if (!visit(size, ids))
            return false;
    }
}

bool DupFileHandler::SortDBBySize() {
    TARNBDB *temporaryHandle = nullptr;
    if (!BeginRewrite(temporaryHandle))
        return false;
    tarn::dup::TemporaryTable<unsigned long, IdList> ranked(temporaryHandle);
    TARNBDB *db = FlushedTable();
    if (db == nullptr)
        return false;
    tarn::dup::RankedSets sets(tarn::scan::TablePath(directory_, tarn::dup::kRankingTableName));
    if (!sets.Rank(db, *fileHandler_))
        return false;
    // The sets of one file follow in table order: no rank among them means anything.
    TARNBDB *output = ranked.table().getRawDB();
    uint64_t rank = 0;
    std::string text;
    for (;;) {
        const tarn::dup::Take taken = sets.Next(text);
        if (taken == tarn::dup::Take::kFailed)
            return false;
        if (taken == tarn::dup::Take::kEnd)
            break;
        if (!WriteRanked(output, rank++, text))
            return false;
    }
    bool written = true;
    const bool walked = tarn::dup::WalkCandidateSets(db, [&](const std::string &text, uint32_t) {
        if (tarn::dup::IsSingleFile(text))
            written = WriteRanked(output, rank++, text);
        return written;
    });
    if (!walked)
        return false;
    if (!ranked.Close()) {
        TARN_LOG(tarn::kLogError, "close db failed.");
        return false;
    }
    if (!UseTmpDB()) {
        TARN_LOG(tarn::kLogError, "failed to change handler db");
        return false;
    }
    return true;
}
