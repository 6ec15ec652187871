// Puts of a writable table held back from LMDB and written in key order. Random-order keys
// written as they come make every commit rewrite pages all over the table; written in key
// order, a series of commits walks the table once, each commit rewriting one stretch of it.
//
// The pairs are kept in the order put, then ordered once, when written: a tree, or a hash map
// of nodes, costs an allocation and several cache misses per put. Puts often come in ascending
// streaks, a batch written in key order say: the buffer notes where each streak starts, and
// the drain merges the streaks, reading each front to back; puts in no order make too many
// streaks and are sorted. A put of a buffered key adds a pair, the newest of which counts. A
// search bisects the streaks, newest first, until the buffer has been searched often enough to
// pay for an open-addressing hash index, whose slots are a cache miss per pair; the index
// takes in the pairs put since the last search. Keys and values are copied into chunks that
// are kept and never move, so the views to them, and a value returned by Find, stay valid
// until Clear.
#ifndef TARN_PLATFORM_BDB_WRITE_BUFFER_H
#define TARN_PLATFORM_BDB_WRITE_BUFFER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <tarn/merge_heap.h>

#include "bdb_key_filter.h"
#include "bdb_key_order.h"

namespace tarn::platform {

class BdbWriteBuffer {
  public:
    // limitBytes: the Bytes() at which the table writes the buffer out. The entries get room
    // for that many at the first put, not by doubling, for the reason the write log gives.
    // Entries not yet put take no memory.
    explicit BdbWriteBuffer(std::size_t limitBytes) : mostPairs_(limitBytes / kLeastPairBytes) {}

    // Stores the pair; its value replaces that of a buffered key. hash is the key's KeyHash,
    // kept for the index and for the filters the pair goes into when it is written.
    void Put(std::string_view key, std::string_view value, std::uint64_t hash) {
        const char *stored = Copy(key, value);
        const std::string_view storedKey(stored, key.size());
        if (pairs_.capacity() == 0) {
            pairs_.reserve(mostPairs_ + 1);
            // Twice the blocks of a run's filter: a false positive costs a search of the
            // streaks, and enough of them build the index, megabytes. Without the memory every
            // search looks through the pairs.
            if (!filter_.Allocated())
                (void)filter_.Allocate(2 * BdbKeyFilter::BlocksFor(mostPairs_));
        }
        if (filter_.Allocated())
            filter_.Add(hash);
        // Past the most that are merged, the pairs are sorted: no need to note more streaks.
        if (!pairs_.empty() && KeyBefore(storedKey, pairs_.back().key()) &&
            streakStarts_.size() <= kMostStreaks) {
            streakStarts_.push_back(pairs_.size());
        }
        pairs_.push_back({stored, static_cast<std::uint32_t>(key.size()),
                          static_cast<std::uint32_t>(value.size()), hash});
    }

    // The newest value of the key; hash is its KeyHash. The first searches after a Clear look
    // through the streaks, each by bisection; only a buffer searched more often is indexed,
    // since the index costs a cache miss for every pair.
    [[nodiscard]] bool Find(std::string_view key, std::uint64_t hash, std::string_view &value) {
        if (pairs_.empty())
            return false;
        if (indexed_ == 0 && ++searches_ <= kSearchesBeforeIndex &&
            streakStarts_.size() <= kMostStreaks) {
            return SearchStreaks(key, value);
        }
        IndexNewPairs();
        const std::uint64_t slot = slots_[SlotIndex(key, hash)];
        if (slot == kEmpty)
            return false;
        value = pairs_[PairOf(slot)].value();
        return true;
    }

    // False: no pair has the key of this KeyHash. The filter is the buffer's own, a small one
    // whose blocks are mostly in cache, where a table's filter of every key takes a miss for
    // each put.
    bool MayHold(std::uint64_t hash) const { return !filter_.Allocated() || filter_.MayHold(hash); }

    bool Empty() const { return pairs_.empty(); }
    std::size_t Count() const { return pairs_.size(); }
    // Memory the pairs take: their bytes, their entries and their share of the index. The
    // room kept by Clear is not counted, or a buffer once large would count as full at once.
    std::size_t Bytes() const { return copiedBytes_ + pairs_.size() * kEntryBytes; }

    // Calls write(key, value, hash) for each key in ascending order, with its newest value,
    // stopping at the first non-zero result, which it returns. Only Clear may follow.
    template <typename Write>
    [[nodiscard]] int Drain(Write &&write) {
        if (pairs_.empty())
            return 0;
        if (streakStarts_.size() <= kMostStreaks)
            return MergeStreaks(write);
        return SortAndWrite(write);
    }

    // Keeps the pairs' and the index's room: the buffer fills again to about the same size.
    void Clear() {
        if (!pairs_.empty() && filter_.Allocated())
            filter_.Clear();
        pairs_.clear();
        streakStarts_.assign(1, 0);
        if (indexed_ > 0)
            std::fill(slots_.begin(), slots_.end(), kEmpty);
        indexed_ = 0;
        searches_ = 0;
        // Chunks are kept too, their pages already faulted in, except those of outsize pairs.
        chunks_.erase(std::remove_if(chunks_.begin(), chunks_.end(),
                                     [](const Chunk &chunk) { return chunk.size > kChunkBytes; }),
                      chunks_.end());
        chunksInUse_ = 0;
        used_ = 0;
        copiedBytes_ = 0;
    }

    // Empties the buffer and gives its room back.
    void Release() {
        Clear();
        pairs_.shrink_to_fit();
        slots_.clear();
        slots_.shrink_to_fit();
        chunks_.clear();
        chunks_.shrink_to_fit();
        filter_.Free();
    }

  private:
    // A pair's key and value lie side by side in a chunk; the lengths fit 32 bits since LMDB
    // takes no larger values. Small entries let the buffer hold more pairs in its memory.
    struct Pair {
        const char *bytes;
        std::uint32_t keyLength;
        std::uint32_t valueLength;
        std::uint64_t hash;
        std::string_view key() const { return std::string_view(bytes, keyLength); }
        std::string_view value() const { return std::string_view(bytes + keyLength, valueLength); }
    };
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    // A slot holds the upper half of the key's hash and the pair's index plus one; 0 is empty.
    static constexpr std::uint64_t kEmpty = 0;
    // Streaks up to which the drain merges rather than sorts.
    static constexpr std::size_t kMostStreaks = 256;
    // Searches after a Clear answered without the index. A search of the streaks costs a few
    // dozen cache misses; the index about one per pair, some hundred thousand.
    static constexpr std::size_t kSearchesBeforeIndex = 128;
    // Pairs of a streak between the one merged and the one whose key is fetched.
    static constexpr std::size_t kMergeAhead = 4;
    // Pairs between the one placed in the index and the one whose slot is fetched.
    static constexpr std::size_t kIndexAhead = 16;

    static std::uint64_t Slot(std::uint64_t hash, std::size_t pair) {
        return (hash & 0xffffffff00000000u) | (pair + 1);
    }
    static std::size_t PairOf(std::uint64_t slot) { return (slot & 0xffffffffu) - 1; }

    // A pair as the drain orders it: by the first sixteen key bytes as two numbers, whose
    // order is the bytes' order, and only keys equal in those bytes by their whole text; most
    // table keys are sixteen bytes, and a byte-wise comparison per step was most of the cost
    // of a drain. Pairs of one key go oldest first.
    struct OrderEntry {
        std::uint64_t head;  // key bytes 0-7, big-endian, zero-padded
        std::uint64_t tail;  // key bytes 8-15
        std::size_t pair;
    };
    OrderEntry EntryOf(std::size_t pair) const {
        const std::string_view key = pairs_[pair].key();
        return {KeyWord(key, 0), KeyWord(key, 8), pair};
    }
    // Keys compare as unsigned bytes, a key before the longer keys it begins: LMDB's order,
    // which is std::string_view's.
    bool Before(const OrderEntry &a, const OrderEntry &b) const {
        if (a.head != b.head)
            return a.head < b.head;
        if (a.tail != b.tail)
            return a.tail < b.tail;
        const std::string_view aKey = pairs_[a.pair].key();
        const std::string_view bKey = pairs_[b.pair].key();
        return aKey != bKey ? aKey < bKey : a.pair < b.pair;
    }
    bool SameKey(const OrderEntry &a, const OrderEntry &b) const {
        return a.head == b.head && a.tail == b.tail && pairs_[a.pair].key() == pairs_[b.pair].key();
    }

    // Writes the last of the entries of one key, which come one after another, oldest first.
    template <typename Write>
    class NewestWriter {
      public:
        NewestWriter(const BdbWriteBuffer &buffer, Write &write) : buffer_(buffer), write_(write) {}
        [[nodiscard]] int Take(const OrderEntry &entry) {
            const int result = held_ && !buffer_.SameKey(last_, entry) ? WriteHeld() : 0;
            last_ = entry;
            held_ = true;
            return result;
        }
        [[nodiscard]] int Finish() { return held_ ? WriteHeld() : 0; }

      private:
        int WriteHeld() {
            const Pair &pair = buffer_.pairs_[last_.pair];
            return write_(pair.key(), pair.value(), pair.hash);
        }
        const BdbWriteBuffer &buffer_;
        Write &write_;
        OrderEntry last_{};
        bool held_ = false;
    };

    // A k-way merge with a heap of the streaks' fronts, the smallest on top.
    template <typename Write>
    [[nodiscard]] int MergeStreaks(Write &write) {
        struct Front {
            OrderEntry entry;
            std::size_t end;  // of its streak
        };
        std::vector<Front> heap;
        heap.reserve(streakStarts_.size());
        for (std::size_t streak = 0; streak < streakStarts_.size(); ++streak) {
            const std::size_t end =
                streak + 1 < streakStarts_.size() ? streakStarts_[streak + 1] : pairs_.size();
            heap.push_back({EntryOf(streakStarts_[streak]), end});
        }
        const auto later = [this](const Front &a, const Front &b) {
            return Before(b.entry, a.entry);
        };
        std::make_heap(heap.begin(), heap.end(), later);
        NewestWriter<Write> writer(*this, write);
        while (!heap.empty()) {
            const int result = writer.Take(heap.front().entry);
            if (result != 0)
                return result;
            const std::size_t next = heap.front().entry.pair + 1;
            if (next < heap.front().end) {
                // The keys were copied megabytes ago: fetch a streak's keys a few ahead.
                if (next + kMergeAhead < heap.front().end)
                    __builtin_prefetch(pairs_[next + kMergeAhead].key().data());
                heap.front().entry = EntryOf(next);
                SiftDownTop(heap, later);
            } else {
                std::pop_heap(heap.begin(), heap.end(), later);
                heap.pop_back();
            }
        }
        return writer.Finish();
    }

    template <typename Write>
    [[nodiscard]] int SortAndWrite(Write &write) {
        std::vector<OrderEntry> order;
        order.reserve(pairs_.size());
        for (std::size_t pair = 0; pair < pairs_.size(); ++pair)
            order.push_back(EntryOf(pair));
        std::sort(order.begin(), order.end(),
                  [this](const OrderEntry &a, const OrderEntry &b) { return Before(a, b); });
        NewestWriter<Write> writer(*this, write);
        for (const OrderEntry &entry : order) {
            const int result = writer.Take(entry);
            if (result != 0)
                return result;
        }
        return writer.Finish();
    }

    // Newest streak first; within a streak the last pair of the key is its newest.
    bool SearchStreaks(std::string_view key, std::string_view &value) const {
        for (std::size_t streak = streakStarts_.size(); streak-- > 0;) {
            const auto begin = pairs_.begin() + static_cast<std::ptrdiff_t>(streakStarts_[streak]);
            const auto end =
                streak + 1 < streakStarts_.size()
                    ? pairs_.begin() + static_cast<std::ptrdiff_t>(streakStarts_[streak + 1])
                    : pairs_.end();
            const auto after =
                std::upper_bound(begin, end, key, [](std::string_view wanted, const Pair &pair) {
                    return KeyBefore(wanted, pair.key());
                });
            if (after != begin && (after - 1)->key() == key) {
                value = (after - 1)->value();
                return true;
            }
        }
        return false;
    }

    // The key's slot, or the empty slot where it goes: linear probing from the hash.
    std::size_t SlotIndex(std::string_view key, std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == kEmpty || ((slot ^ hash) >> 32 == 0 && pairs_[PairOf(slot)].key() == key)) {
                return at;
            }
        }
    }

    // Takes the pairs put since the last search into the index, the newer pair of a key
    // replacing the older; the index stays at most half full. The slots of the pairs ahead are
    // fetched while one is placed: each is a cache miss in an index of megabytes.
    void IndexNewPairs() {
        if (2 * pairs_.size() > slots_.size()) {
            std::size_t size = std::max<std::size_t>(1024, slots_.size());
            while (2 * pairs_.size() > size)
                size *= 2;
            slots_.assign(size, kEmpty);
            indexed_ = 0;
        }
        const std::size_t mask = slots_.size() - 1;
        for (; indexed_ < pairs_.size(); ++indexed_) {
            if (indexed_ + kIndexAhead < pairs_.size())
                __builtin_prefetch(&slots_[pairs_[indexed_ + kIndexAhead].hash & mask], 1);
            const Pair &pair = pairs_[indexed_];
            slots_[SlotIndex(pair.key(), pair.hash)] = Slot(pair.hash, indexed_);
        }
    }

    // The key and the value side by side in the chunk in use; where they start.
    const char *Copy(std::string_view key, std::string_view value) {
        const std::size_t length = key.size() + value.size();
        if (chunksInUse_ == 0 || used_ + length > chunks_[chunksInUse_ - 1].size)
            TakeChunk(length);
        char *out = chunks_[chunksInUse_ - 1].bytes.get() + used_;
        std::memcpy(out, key.data(), key.size());
        // An empty value may come without bytes behind it (a null pointer).
        if (!value.empty())
            std::memcpy(out + key.size(), value.data(), value.size());
        used_ += length;
        copiedBytes_ += length;
        return out;
    }

    // The next kept chunk, or a new one; a pair larger than a chunk gets one of its own size.
    void TakeChunk(std::size_t length) {
        if (chunksInUse_ == chunks_.size() || chunks_[chunksInUse_].size < length) {
            const std::size_t size = std::max(kChunkBytes, length);
            chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunksInUse_),
                           Chunk{std::unique_ptr<char[]>(new char[size]), size});
        }
        ++chunksInUse_;
        used_ = 0;
    }

    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };

    // An entry and its share of the index; a pair has a key of one byte at least.
    static constexpr std::size_t kEntryBytes = sizeof(Pair) + 2 * sizeof(std::uint64_t);
    static constexpr std::size_t kLeastPairBytes = kEntryBytes + 1;

    std::size_t mostPairs_;
    BdbKeyFilter filter_;
    std::vector<Pair> pairs_;                   // in the order put
    std::vector<std::size_t> streakStarts_{0};  // the first pair of each ascending streak
    std::vector<std::uint64_t> slots_;
    std::size_t indexed_ = 0;   // pairs in the index
    std::size_t searches_ = 0;  // since the last Clear
    std::vector<Chunk> chunks_;
    std::size_t chunksInUse_ = 0;  // the first ones
    std::size_t used_ = 0;         // bytes used in the last chunk in use
    std::size_t copiedBytes_ = 0;
};

}  // namespace tarn::platform

#endif
