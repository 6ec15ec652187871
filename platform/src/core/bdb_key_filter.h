// A set of keys as a blocked Bloom filter: a get of a key never put answers "no such key"
// without searching where the keys are kept: the B-tree, whose pages are cache misses and,
// once released after a commit, page faults, or a run of held-back puts in a file. A key the
// filter may hold is still searched, so a false positive costs time, never a wrong answer.
//
// One 64-byte block per key keeps each add and test to one cache line. The bits are mapped
// on demand, so a table of few keys holds only the pages its keys fall in.
#ifndef TARN_PLATFORM_BDB_KEY_FILTER_H
#define TARN_PLATFORM_BDB_KEY_FILTER_H

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarn::platform {

class BdbKeyFilter {
  public:
    BdbKeyFilter() = default;
    ~BdbKeyFilter() { Free(); }
    BdbKeyFilter(const BdbKeyFilter &) = delete;
    BdbKeyFilter &operator=(const BdbKeyFilter &) = delete;
    BdbKeyFilter(BdbKeyFilter &&other) noexcept { *this = std::move(other); }
    BdbKeyFilter &operator=(BdbKeyFilter &&other) noexcept {
        if (this != &other) {
            Free();
            blocks_ = std::exchange(other.blocks_, nullptr);
            blockCount_ = other.blockCount_;
            queued_ = std::move(other.queued_);
            queueLength_ = other.queueLength_;
        }
        return *this;
    }

    // A block of 64 bytes holds some 70 keys at a false positive rate of a few percent (the
    // most blocks: kMostBlocks, 4 MiB). False when the memory could not be had; the filter
    // then holds nothing and must not be asked.
    [[nodiscard]] bool Allocate(std::size_t blocks = kMostBlocks) {
        blockCount_ = std::clamp<std::size_t>(blocks, 1, kMostBlocks);
        queueLength_ = Bytes() <= kSmallBytes ? kShortQueue : kLongQueue;
        blocks_ = static_cast<Block *>(Map(Bytes()));
        return blocks_ != nullptr;
    }

    bool Allocated() const { return blocks_ != nullptr; }
    void Free() {
        if (blocks_ != nullptr)
            ::munmap(blocks_, Bytes());
        blocks_ = nullptr;
        queued_.clear();
    }
    // Forgets every key and keeps the memory.
    void Clear() {
        std::fill(blocks_, blocks_ + blockCount_, Block{});
        queued_.clear();
    }

    // The blocks that give keys about 7 bits each, some 3% false positives: the filters of a
    // table's runs are the part of its memory that grows with its keys.
    static std::size_t BlocksFor(std::size_t keys) { return keys / 73 + 1; }

    // Both take the key's KeyHash.
    // Adds are queued and set together when the queue is full: one at a time, each is a cache
    // miss the caller waits for; many in a row overlap. A test looks through the queue when
    // the bits say no, rather than setting a short queue: tests come between a few dozen adds.
    // A filter small enough for the core's cache misses less, and is tested as often as added
    // to (a held-back buffer's, when most files are copies): its queue is short.
    void Add(std::uint64_t hash) {
        queued_.push_back(hash);
        if (queued_.size() == queueLength_)
            SetQueued();
    }

    bool MayHold(std::uint64_t hash) const {
        const Block &block = blocks_[BlockOf(hash)];
        for (int bit = 0; bit < kBitsPerKey; ++bit) {
            const unsigned position = BitOf(hash, bit);
            if ((block.words[position / 64] & (std::uint64_t{1} << (position % 64))) == 0)
                return std::find(queued_.begin(), queued_.end(), hash) != queued_.end();
        }
        return true;
    }

  private:
    struct Block {
        std::uint64_t words[8];
    };
    static constexpr std::size_t kLongQueue = 256;
    static constexpr std::size_t kShortQueue = 32;
    static constexpr std::size_t kSmallBytes = std::size_t{512} << 10;

    // Each block is fetched some adds ahead of its own: as many misses in flight as a core
    // keeps, not a whole queue's worth, of which the later ones would be dropped.
    void SetQueued() {
        const std::size_t count = queued_.size();
        for (std::size_t at = 0; at < std::min(count, kAddsAhead); ++at)
            __builtin_prefetch(&blocks_[BlockOf(queued_[at])], 1);
        for (std::size_t at = 0; at < count; ++at) {
            if (at + kAddsAhead < count)
                __builtin_prefetch(&blocks_[BlockOf(queued_[at + kAddsAhead])], 1);
            Set(queued_[at]);
        }
        queued_.clear();
    }
    static constexpr std::size_t kAddsAhead = 16;
    void Set(std::uint64_t hash) {
        Block &block = blocks_[BlockOf(hash)];
        for (int bit = 0; bit < kBitsPerKey; ++bit) {
            const unsigned position = BitOf(hash, bit);
            block.words[position / 64] |= std::uint64_t{1} << (position % 64);
        }
    }

    // The block comes from the hash's top 19 bits, scaled to the block count (any count, so
    // that a filter is no larger than its keys need), the bit positions from its low 45.
    static constexpr std::size_t kMostBlocks = std::size_t{1} << 16;
    static constexpr int kBitsPerKey = 5;  // 9 bits each pick a bit of a block's 512
    static constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

    std::size_t BlockOf(std::uint64_t hash) const { return ((hash >> 45) * blockCount_) >> 19; }
    static unsigned BitOf(std::uint64_t hash, int bit) { return (hash >> (9 * bit)) & 511; }
    // Every test touches a random block: a filter of several megabytes in small pages misses
    // the TLB on most of them, so such a filter is mapped on huge-page boundaries and asks for
    // huge pages. Without them it works the same, in small pages.
    static void *Map(std::size_t bytes) {
        if (bytes < kHugePage) {
            void *map =
                ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return map == MAP_FAILED ? nullptr : map;
        }
        void *map = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED)
            return nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(map);
        const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned > start)
            ::munmap(map, aligned - start);
        ::munmap(reinterpret_cast<void *>(aligned + bytes), start + kHugePage - aligned);
        (void)::madvise(reinterpret_cast<void *>(aligned), bytes, MADV_HUGEPAGE);
        return reinterpret_cast<void *>(aligned);
    }

    std::size_t Bytes() const { return blockCount_ * sizeof(Block); }

    Block *blocks_ = nullptr;
    std::size_t blockCount_ = 0;
    std::vector<std::uint64_t> queued_;  // added, not yet set
    std::size_t queueLength_ = kLongQueue;
};

}  // namespace tarn::platform

#endif
