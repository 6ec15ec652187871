// The combining step of Boost's hash_combine (seed ^= value + 0x9e3779b9 + (seed << 6) +
// (seed >> 2)), on unsigned 64-bit numbers. Duplicate candidate keys and full content hashes
// are stored and compared across runs, so the formula is written out here rather than taken
// from a library whose version could change it.
#ifndef TARN_DUP_HASH_COMBINE_H
#define TARN_DUP_HASH_COMBINE_H

#include <cstdint>

namespace tarn::dup {

constexpr uint64_t kGoldenRatio = 0x9e3779b9;

constexpr uint64_t HashCombine(uint64_t seed, uint64_t value) {
    return seed ^ (value + kGoldenRatio + (seed << 6) + (seed >> 2));
}

}  // namespace tarn::dup

#endif
