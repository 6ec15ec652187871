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

inline bool KeyBefore(std::string_view a, std::string_view b) {
    if (a.size() >= 8 && b.size() >= 8) {
        std::uint64_t aHead;
        std::uint64_t bHead;
        std::memcpy(&aHead, a.data(), sizeof aHead);
        std::memcpy(&bHead, b.data(), sizeof bHead);
        if (aHead != bHead)
            return __builtin_bswap64(aHead) < __builtin_bswap64(bHead);
    }
    return a < b;
}

}  // namespace tarn::platform

#endif
