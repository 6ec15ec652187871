#include <tarnreport/ranked_map.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "common/log.h"
#include "scan/table_file.h"

const std::array<const char *, 3> MapDBName = {"size.db", "mtime.db", "atime.db"};

namespace {

// Each heap keeps this many entries; the report lists show no more.
constexpr std::size_t kRankedCount = 200;
constexpr std::size_t kIndexBucketHint = 10;

// The largest heap has its smallest entry on top, so that entry is the one to drop; the
// smallest heap the other way round. Entries compare by value, then by file id.
using LargestOnTop = std::less<std::pair<unsigned long, uint32_t>>;
using SmallestOnTop = std::greater<std::pair<unsigned long, uint32_t>>;

template <typename Compare>
void PushBounded(std::vector<std::pair<unsigned long, uint32_t>> &heap,
                 const std::pair<unsigned long, uint32_t> &entry) {
    // A full heap would drop an entry beyond its top again at once; most files are such.
    if (heap.size() == kRankedCount && Compare()(heap.front(), entry))
        return;
    heap.push_back(entry);
    std::push_heap(heap.begin(), heap.end(), Compare());
    if (heap.size() > kRankedCount) {
        std::pop_heap(heap.begin(), heap.end(), Compare());
        heap.pop_back();
    }
}

// Empties the heap top first into the index, each id once per value.
template <typename Compare>
void DrainInto(std::vector<std::pair<unsigned long, uint32_t>> &heap,
               std::unordered_map<unsigned long, IdList> &index) {
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), Compare());
        const auto [value, fileId] = heap.back();
        heap.pop_back();
        IdList &ids = index[value];
        if (std::find(ids.begin(), ids.end(), fileId) == ids.end())
            ids.push_back(fileId);
    }
}

}  // namespace

Map<unsigned long>::Map(const std::string &directory, int mode, MapType type)
    : index_(kIndexBucketHint) {
    if (type < MAP_TYPE_SIZE || type > MAP_TYPE_ATIME) {
        TARN_LOG(tarn::kLogError, "open DB failed [%s].", directory.c_str());
        throw ERR_OPENDB();
    }
    table_ = std::make_unique<DBHandler<unsigned long, IdList>>(
        tarn::scan::OpenTableOrThrow(tarn::scan::TablePath(directory, MapDBName[type]), mode));
}

void Map<unsigned long>::Keep(const Entry &entry) {
    PushBounded<SmallestOnTop>(largest_, entry);
    PushBounded<LargestOnTop>(smallest_, entry);
    RenewBounds();
}

void Map<unsigned long>::RenewBounds() {
    largestTop_ = largest_.size() == kRankedCount ? largest_.front() : Entry(0, 0);
    smallestTop_ = smallest_.size() == kRankedCount
                       ? smallest_.front()
                       : Entry(std::numeric_limits<unsigned long>::max(),
                               std::numeric_limits<uint32_t>::max());
}

bool Map<unsigned long>::FlushDB() {
    // Largest heap first, popped ascending; then the smallest heap, popped descending.
    DrainInto<SmallestOnTop>(largest_, index_);
    DrainInto<LargestOnTop>(smallest_, index_);
    RenewBounds();
    for (auto it = index_.begin(); it != index_.end(); it = index_.erase(it)) {
        if (!table_->put(it->first, it->second)) {
            // The unwritten entries stay in the index.
            TARN_LOG(tarn::kLogError, "write data failed");
            return false;
        }
    }
    return true;
}

bool Map<unsigned long>::Close() {
    // The table is closed whatever the flush gave: a handle left open after a full disk would
    // never be released.
    const bool flushed = FlushDB();
    if (!flushed)
        TARN_LOG(tarn::kLogError, "write db failed");
    const bool closed = table_->close();
    return flushed && closed;
}

void Map<unsigned long>::GetAllFileIdx(std::set<uint32_t> &ids) const {
    for (const Entry &entry : largest_)
        ids.insert(entry.second);
    for (const Entry &entry : smallest_)
        ids.insert(entry.second);
}

bool Map<unsigned long>::Put(unsigned long key, const IdList &ids) {
    return table_->put(key, ids);
}

bool Map<unsigned long>::Get(const unsigned long &key, IdList &ids) {
    return table_->get(key, ids);
}

void Map<unsigned long>::SetCursor(DBOptType option) {
    table_->setCursor(option);
}

bool Map<unsigned long>::GetNext(unsigned long &key, IdList &ids, bool &done) {
    return table_->getNext(key, ids, done);
}
