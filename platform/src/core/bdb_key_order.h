// The order of table keys, LMDB's: bytes compared as unsigned, a key before the longer keys
// it begins (std::string_view's order). The puts of a table compare keys several times each;
// most keys differ in their first eight bytes, which compare as one big-endian number instead
// of through a call to memcmp.
#ifndef TARN_PLATFORM_BDB_KEY_ORDER_H
#define TARN_PLATFORM_BDB_KEY_ORDER_H

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarn::platform {

// Key bytes from..from+7 as one number whose order is theirs, bytes past the key's end taken
// as zero.
inline std::uint64_t KeyWord(std::string_view key, std::size_t from) {
    if (key.size() >= from + 8) {
        std::uint64_t word;
        std::memcpy(&word, key.data() + from, sizeof word);
        return __builtin_bswap64(word);
    }
    std::uint64_t word = 0;
    for (std::size_t i = from; i < from + 8; ++i) {
        const auto byte = i < key.size() ? static_cast<unsigned char>(key[i]) : 0u;
        word = (word << 8) | byte;
    }
    return word;
}

// Keys whose first words differ are in the order of those words: at the first byte that
// differs, a key that has ended (a zero) is the shorter, which comes first. Keys of sixteen
// bytes and more compare their second words next: the scan tables' keys are zero-filled
// numbers, whose neighbours in a sorted batch often share their first eight bytes.
// The result is below zero, zero or above as a comes before b, equals it or comes after it.
inline int KeyCompare(std::string_view a, std::string_view b) {
    const std::uint64_t aHead = KeyWord(a, 0);
    const std::uint64_t bHead = KeyWord(b, 0);
    if (aHead != bHead)
        return aHead < bHead ? -1 : 1;
    if (a.size() >= 16 && b.size() >= 16) {
        const std::uint64_t aTail = KeyWord(a, 8);
        const std::uint64_t bTail = KeyWord(b, 8);
        if (aTail != bTail)
            return aTail < bTail ? -1 : 1;
    }
    return a.compare(b);
}

inline bool KeyBefore(std::string_view a, std::string_view b) {
    return KeyCompare(a, b) < 0;
}

}  // namespace tarn::platform

#endif
