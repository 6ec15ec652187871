// The hash of a table key that the held-back buffer and the key filters share, so that an
// operation hashes its key once.
#ifndef TARN_PLATFORM_BDB_KEY_HASH_H
#define TARN_PLATFORM_BDB_KEY_HASH_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

namespace tarn::platform {

namespace key_hash {

// A strong 64-bit finaliser: every input bit moves about half the output bits, which the
// filters need, since they take their block from the top bits and their bits from the low.
inline std::uint64_t Mix(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9u;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebu;
    value ^= value >> 31;
    return value;
}

inline std::uint64_t Word(const char *at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

}  // namespace key_hash

// Keys of 8 to 16 bytes (the scan tables' keys are 16) are hashed from two overlapping words;
// others through the standard library's string hash.
inline std::uint64_t KeyHash(std::string_view key) {
    if (key.size() < 8 || key.size() > 16)
        return std::hash<std::string_view>()(key);
    const std::uint64_t first = key_hash::Word(key.data());
    const std::uint64_t last = key_hash::Word(key.data() + key.size() - 8);
    return key_hash::Mix(first ^ key_hash::Mix(last + key.size()));
}

}  // namespace tarn::platform

#endif
