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
#include <functional>
#include <string_view>

namespace tarn::platform {

class BdbKeyFilter {
  public:
    BdbKeyFilter() = default;
    ~BdbKeyFilter() {
        if (blocks_ != nullptr)
            ::munmap(blocks_, Bytes());
    }
    BdbKeyFilter(const BdbKeyFilter &) = delete;
    BdbKeyFilter &operator=(const BdbKeyFilter &) = delete;

    // Room for about 2^blockIndexBits * 64 keys at a false positive rate of a few percent, in
    // 2^blockIndexBits * 64 bytes (the most: 4 MiB). False when the memory could not be had;
    // the filter then holds nothing and must not be asked.
    [[nodiscard]] bool Allocate(int blockIndexBits = kMostBlockIndexBits) {
        blockIndexBits_ = std::clamp(blockIndexBits, 0, kMostBlockIndexBits);
        void *bytes =
            ::mmap(nullptr, Bytes(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bytes == MAP_FAILED)
            return false;
        blocks_ = static_cast<Block *>(bytes);
        return true;
    }

    // The block index bits that give keys about 8 bits each.
    static int BlockIndexBitsFor(std::size_t keys) {
        int bits = 0;
        while (bits < kMostBlockIndexBits && (std::size_t{64} << bits) < keys)
            ++bits;
        return bits;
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
    // The block index comes from the hash's top bits, the bit positions from its low 45.
    static constexpr int kMostBlockIndexBits = 16;
    static constexpr int kBitsPerKey = 5;  // 9 bits each pick a bit of a block's 512

    static std::uint64_t Hash(std::string_view key) { return std::hash<std::string_view>()(key); }
    std::size_t BlockOf(std::uint64_t hash) const {
        return blockIndexBits_ == 0 ? 0 : hash >> (64 - blockIndexBits_);
    }
    static unsigned BitOf(std::uint64_t hash, int bit) { return (hash >> (9 * bit)) & 511; }
    std::size_t Bytes() const { return (std::size_t{1} << blockIndexBits_) * sizeof(Block); }

    Block *blocks_ = nullptr;
    int blockIndexBits_ = 0;
};

}  // namespace tarn::platform

#endif
