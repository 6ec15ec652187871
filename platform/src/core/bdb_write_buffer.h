// Puts of a writable table held back from LMDB and written in key order. Random-order keys
// written as they come make every commit rewrite pages all over the table; written in key
// order, a series of commits walks the table once, each commit rewriting one stretch of it.
//
// The pairs are kept in the order put, then sorted once, when written: a tree, or a hash map
// of nodes, costs an allocation and several cache misses per put. A put of a buffered key
// adds a pair, the newest of which counts. An open-addressing hash index finds them; it takes
// in the pairs put since the last search only when a search comes, since its slots are a
// cache miss per pair, and most tables are searched seldom or for keys a filter has already
// ruled out. Keys and values are copied into chunks that never move, so the views to them,
// and a value returned by Find, stay valid until Clear.
#ifndef TARN_PLATFORM_BDB_WRITE_BUFFER_H
#define TARN_PLATFORM_BDB_WRITE_BUFFER_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "bdb_key_hash.h"

namespace tarn::platform {

class BdbWriteBuffer {
  public:
    // Stores the pair; its value replaces that of a buffered key.
    void Put(std::string_view key, std::string_view value) {
        const std::string_view storedKey = Copy(key);
        pairs_.emplace_back(storedKey, Copy(value));
        if (pairs_.size() == 1 || storedKey > lastKey_)
            lastKey_ = storedKey;
    }

    // The newest value of the key; hash is its KeyHash.
    [[nodiscard]] bool Find(std::string_view key, std::uint64_t hash, std::string_view &value) {
        if (pairs_.empty())
            return false;
        IndexNewPairs();
        const std::uint64_t slot = slots_[SlotIndex(key, hash)];
        if (slot == kEmpty)
            return false;
        value = pairs_[PairOf(slot)].second;
        return true;
    }

    bool Empty() const { return pairs_.empty(); }
    std::size_t Count() const { return pairs_.size(); }
    // The greatest buffered key; the buffer must not be empty.
    std::string_view LastKey() const { return lastKey_; }
    // Memory the pairs take: their bytes, their entries and their share of the index. The
    // room kept by Clear is not counted, or a buffer once large would count as full at once.
    std::size_t Bytes() const {
        return copiedBytes_ + pairs_.size() * (sizeof(Pair) + 2 * sizeof(slots_[0]));
    }

    // Sorts the pairs by key and calls write(key, value) for each, stopping at the first
    // non-zero result, which it returns. Only Clear may follow.
    template <typename Write>
    [[nodiscard]] int Drain(Write &&write) {
        std::vector<SortEntry> order;
        order.reserve(pairs_.size());
        for (std::size_t pair = 0; pair < pairs_.size(); ++pair) {
            const std::string_view key = pairs_[pair].first;
            order.push_back({BigEndianWord(key, 0), BigEndianWord(key, 8), pair});
        }
        SortByKey(order);
        for (std::size_t at = 0; at < order.size(); ++at) {
            const auto &[key, value] = pairs_[order[at].pair];
            // Pairs of one key are in the order put: only the last one is written.
            if (at + 1 < order.size() && SameKey(order[at], order[at + 1]))
                continue;
            const int result = write(key, value);
            if (result != 0)
                return result;
        }
        return 0;
    }

    // Keeps the pairs' and the index's room: the buffer fills again to about the same size.
    void Clear() {
        pairs_.clear();
        if (indexed_ > 0)
            std::fill(slots_.begin(), slots_.end(), kEmpty);
        indexed_ = 0;
        lastKey_ = std::string_view();
        chunks_.clear();
        chunkSize_ = 0;
        used_ = 0;
        copiedBytes_ = 0;
    }

  private:
    using Pair = std::pair<std::string_view, std::string_view>;
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    // A slot holds the upper half of the key's hash and the pair's index plus one; 0 is empty.
    static constexpr std::uint64_t kEmpty = 0;
    // Ascending streaks that are merged rather than sorted.
    static constexpr std::size_t kMostStreaks = 256;

    static std::uint64_t Slot(std::uint64_t hash, std::size_t pair) {
        return (hash & 0xffffffff00000000u) | (pair + 1);
    }
    static std::size_t PairOf(std::uint64_t slot) { return (slot & 0xffffffffu) - 1; }

    // The sort compares the first sixteen key bytes as two numbers, whose order is the bytes'
    // order, and only keys equal in those bytes by their whole text: most table keys are
    // sixteen bytes, and a byte-wise comparison per step was most of the cost of a drain.
    struct SortEntry {
        std::uint64_t head;  // key bytes 0-7, big-endian, zero-padded
        std::uint64_t tail;  // key bytes 8-15
        std::size_t pair;
    };
    // Keys compare as unsigned bytes, a key before the longer keys it begins: LMDB's order,
    // which is std::string_view's.
    bool SameKey(const SortEntry &a, const SortEntry &b) const {
        return a.head == b.head && a.tail == b.tail && pairs_[a.pair].first == pairs_[b.pair].first;
    }
    static std::uint64_t BigEndianWord(std::string_view key, std::size_t from) {
        std::uint64_t word = 0;
        for (std::size_t i = from; i < from + 8; ++i) {
            const auto byte = i < key.size() ? static_cast<unsigned char>(key[i]) : 0u;
            word = (word << 8) | byte;
        }
        return word;
    }

    // Puts often come in ascending streaks, a batch written in key order say: merging the
    // streaks costs a pass over the entries per doubling of their length, fewer than a sort
    // needs. Puts in no order make too many streaks, and are sorted.
    void SortByKey(std::vector<SortEntry> &order) const {
        // Pairs of one key keep the order they were put in.
        const auto before = [this](const SortEntry &a, const SortEntry &b) {
            if (a.head != b.head)
                return a.head < b.head;
            if (a.tail != b.tail)
                return a.tail < b.tail;
            const std::string_view aKey = pairs_[a.pair].first;
            const std::string_view bKey = pairs_[b.pair].first;
            return aKey != bKey ? aKey < bKey : a.pair < b.pair;
        };
        std::vector<std::size_t> starts{0};
        for (std::size_t at = 1; at < order.size() && starts.size() <= kMostStreaks; ++at) {
            if (before(order[at], order[at - 1]))
                starts.push_back(at);
        }
        if (starts.size() > kMostStreaks) {
            std::sort(order.begin(), order.end(), before);
            return;
        }
        starts.push_back(order.size());
        const auto at = [&order](std::size_t index) {
            return order.begin() + static_cast<std::ptrdiff_t>(index);
        };
        while (starts.size() > 2) {
            std::vector<std::size_t> merged{0};
            for (std::size_t streak = 0; streak + 1 < starts.size(); streak += 2) {
                if (streak + 2 == starts.size()) {
                    merged.push_back(starts[streak + 1]);
                    break;
                }
                std::inplace_merge(at(starts[streak]), at(starts[streak + 1]),
                                   at(starts[streak + 2]), before);
                merged.push_back(starts[streak + 2]);
            }
            starts = std::move(merged);
        }
    }

    // The key's slot, or the empty slot where it goes: linear probing from the hash.
    std::size_t SlotIndex(std::string_view key, std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint64_t slot = slots_[at];
            if (slot == kEmpty || ((slot ^ hash) >> 32 == 0 && pairs_[PairOf(slot)].first == key)) {
                return at;
            }
        }
    }

    // Takes the pairs put since the last search into the index, the newer pair of a key
    // replacing the older; the index stays at most half full.
    void IndexNewPairs() {
        if (2 * pairs_.size() > slots_.size()) {
            std::size_t size = std::max<std::size_t>(1024, slots_.size());
            while (2 * pairs_.size() > size)
                size *= 2;
            slots_.assign(size, kEmpty);
            indexed_ = 0;
        }
        for (; indexed_ < pairs_.size(); ++indexed_) {
            const std::string_view key = pairs_[indexed_].first;
            const std::uint64_t hash = KeyHash(key);
            slots_[SlotIndex(key, hash)] = Slot(hash, indexed_);
        }
    }

    std::string_view Copy(std::string_view bytes) {
        if (bytes.empty())
            return std::string_view();
        if (chunks_.empty() || used_ + bytes.size() > chunkSize_) {
            // A pair larger than a chunk gets a chunk of its own size.
            chunkSize_ = std::max(kChunkBytes, bytes.size());
            chunks_.emplace_back(new char[chunkSize_]);
            used_ = 0;
        }
        char *out = chunks_.back().get() + used_;
        std::memcpy(out, bytes.data(), bytes.size());
        used_ += bytes.size();
        copiedBytes_ += bytes.size();
        return std::string_view(out, bytes.size());
    }

    std::vector<Pair> pairs_;  // in the order put
    std::vector<std::uint64_t> slots_;
    std::size_t indexed_ = 0;  // pairs in the index
    std::string_view lastKey_;
    std::vector<std::unique_ptr<char[]>> chunks_;
    std::size_t chunkSize_ = 0;  // of the last chunk
    std::size_t used_ = 0;       // bytes used in the last chunk
    std::size_t copiedBytes_ = 0;
};

}  // namespace tarn::platform

#endif
