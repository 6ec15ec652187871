// The keys put into a table that was empty when opened, as a blocked Bloom filter: a get of a
// key never put answers "no such key" without searching the B-tree, whose pages are cache
// misses and, once released after a commit, page faults. A key the filter may hold is still
// searched, so a false positive costs time, never a wrong answer.
//
// One 64-byte block per key keeps each add and test to one cache line. The bits are mapped
// on demand, so a table of few keys holds only the pages its keys fall in.
#ifndef TARN_PLATFORM_BDB_KEY_FILTER_H
#define TARN_PLATFORM_BDB_KEY_FILTER_H

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tarn::platform {

class BdbKeyFilter {
  public:
    BdbKeyFilter() = default;
    ~BdbKeyFilter() {
        if (blocks_ != nullptr)
            ::munmap(blocks_, kBytes);
    }
    BdbKeyFilter(const BdbKeyFilter &) = delete;
    BdbKeyFilter &operator=(const BdbKeyFilter &) = delete;

    // False when the memory could not be had; the filter then holds nothing and must not be
    // asked.
    [[nodiscard]] bool Allocate() {
        void *bytes =
            ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bytes == MAP_FAILED)
            return false;
        blocks_ = static_cast<Block *>(bytes);
        return true;
    }

    void Add(std::string_view key) {
        const std::uint64_t hash = Hash(key);
        Block &block = blocks_[BlockOf(hash)];
        for (int bit = 0; bit < kBitsPerKey; ++bit) {
            const unsigned position = BitOf(hash, bit);
            block.words[position / 64] |= std::uint64_t{1} << (position % 64);
        }
    }

    bool MayHold(std::string_view key) const {
        const std::uint64_t hash = Hash(key);
        const Block &block = blocks_[BlockOf(hash)];
        for (int bit = 0; bit < kBitsPerKey; ++bit) {
            const unsigned position = BitOf(hash, bit);
            if ((block.words[position / 64] & (std::uint64_t{1} << (position % 64))) == 0)
                return false;
        }
        return true;
    }

  private:
    struct Block {
        std::uint64_t words[8];
    };
    static constexpr std::size_t kBytes = std::size_t{4} << 20;
    static constexpr int kBlockIndexBits = 16;  // 2^16 blocks of 64 bytes: kBytes
    static constexpr int kBitsPerKey = 5;       // 9 bits each pick a bit of a block's 512
    static_assert(kBytes == (std::size_t{1} << kBlockIndexBits) * sizeof(Block));

    static std::uint64_t Hash(std::string_view key) { return std::hash<std::string_view>()(key); }
    static std::size_t BlockOf(std::uint64_t hash) { return hash >> (64 - kBlockIndexBits); }
    static unsigned BitOf(std::uint64_t hash, int bit) { return (hash >> (9 * bit)) & 511; }

    Block *blocks_ = nullptr;
};

}  // namespace tarn::platform

#endif
