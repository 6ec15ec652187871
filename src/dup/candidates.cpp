// DupFileHandler: gathering candidates in memory, writing them in batches, reading them back,
// and re-keying the candidate sets by size rank.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <tarn/bdb.h>
#include <tarnreport/tables.h>

#include "common/log.h"
#include "dup/candidate_batch.h"
#include "dup/temporary_table.h"
#include "scan/key_text.h"
#include "scan/platform_buffer.h"

namespace {

// Additions between two automatic writes of the pending candidates.
constexpr int kFlushEvery = 10000;

// One candidate record of dup.db with the size of its first file, which decides its rank.
struct SizedRecord {
    uint64_t size = 0;
    std::string value;  // the stored text, byte for byte, without its NUL
};

// Ranks ascend from the largest size; equal sizes by descending stored text.
bool RanksBefore(const SizedRecord &a, const SizedRecord &b) {
    return std::tie(a.size, a.value) > std::tie(b.size, b.value);
}

[[nodiscard]] bool ParseFirstId(const std::string &value, uint32_t &id) {
    const std::string first = value.substr(0, value.find(','));
    const char *end = first.data() + first.size();
    const auto [stop, error] = std::from_chars(first.data(), end, id);
    return !first.empty() && error == std::errc() && stop == end;
}

// Reads the record under the cursor, already moved, into record; false after logging.
[[nodiscard]] bool ReadSizedRecord(FileHandler &files, void *key, void *value, int valueLength,
                                   SizedRecord &record) {
    if (key == nullptr || value == nullptr) {
        TARN_LOG(tarn::kLogError, "get cursor data failed");
        return false;
    }
    record.value.assign(static_cast<const char *>(value), static_cast<std::size_t>(valueLength));
    if (!record.value.empty() && record.value.back() == '\0')
        record.value.pop_back();
    uint32_t firstId = 0;
    if (!ParseFirstId(record.value, firstId)) {
        TARN_LOG(tarn::kLogError, "get file id failed");
        return false;
    }
    File file;
    if (!files.Get(firstId, file)) {
        TARN_LOG(tarn::kLogError, "get file failed (%u)", firstId);
        return false;
    }
    record.size = file.size;
    return true;
}

// Walks dup.db through the platform cursor, keeping every record with its size.
[[nodiscard]] bool ReadSizedRecords(TARNBDB *db, FileHandler &files,
                                    std::vector<SizedRecord> &records) {
    if (TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_FIRST) < 0) {
        TARN_LOG(tarn::kLogError, "set db cursor failed,.");
        return false;
    }
    for (;;) {
        tarn::scan::CursorRecord read;
        if (tarn::scan::ReadCursorRecord(db, read) < 0)
            break;
        SizedRecord record;
        if (!ReadSizedRecord(files, read.key.get(), read.value.get(), read.valueLength, record))
            return false;
        records.push_back(std::move(record));
        if (TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_NEXT) < 0) {
            TARN_LOG(tarn::kLogError, "set db cursor failed,.");
            return false;
        }
    }
    if (TLIBCErrGet() != TLIBC_ERR_BDB_END) {
        TARN_LOG(tarn::kLogError, "get db cursor data failed.");
        return false;
    }
    return true;
}

[[nodiscard]] bool WriteRanked(TARNBDB *db, const std::vector<SizedRecord> &records) {
    for (std::size_t rank = 0; rank < records.size(); ++rank) {
        const std::string key = tarn::scan::KeyText(rank);
        const std::string &value = records[rank].value;
        errno = 0;
        if (TLIBCBdbSet(db, key.c_str(), static_cast<int>(key.size() + 1), value.c_str(),
                        static_cast<int>(value.size() + 1)) < 0) {
            TARN_LOG_ERRNO(tarn::kLogError, "set db failed.");
            return false;
        }
    }
    return true;
}

}  // namespace

bool DupFileHandler::AddFile(unsigned long key, uint32_t id) {
    dirty_ = true;
    pending_.push_back({key, id});
    ++pendingCount_;
    if (pendingCount_ >= kFlushEvery)
        return FlushDB();
    return true;
}

bool DupFileHandler::FlushDB() {
    if (!dirty_)
        return true;
    // A failed put leaves its key's candidates and the later ones pending.
    if (!tarn::dup::WriteCandidates(*table_, *writtenKeys_, pending_))
        return false;
    pendingCount_ = 0;
    dirty_ = false;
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

bool DupFileHandler::SortDBBySize() {
    TARNBDB *temporaryHandle = nullptr;
    if (!BeginRewrite(temporaryHandle))
        return false;
    tarn::dup::TemporaryTable<unsigned long, IdList> ranked(temporaryHandle);
    if (!FlushDB()) {
        TARN_LOG(tarn::kLogError, "flush db failed");
        return false;
    }
    TARNBDB *db = table_->getRawDB();
    if (db == nullptr) {
        TARN_LOG(tarn::kLogError, "get db failed");
        return false;
    }
    std::vector<SizedRecord> records;
    if (!ReadSizedRecords(db, *fileHandler_, records))
        return false;
    std::sort(records.begin(), records.end(), RanksBefore);
    if (!WriteRanked(ranked.table().getRawDB(), records))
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
