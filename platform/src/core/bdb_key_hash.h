// The hash of a table key that the held-back buffer and the key filters share, so that an
// operation hashes its key once.
#ifndef TARN_PLATFORM_BDB_KEY_HASH_H
#define TARN_PLATFORM_BDB_KEY_HASH_H

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarn::platform {

inline std::uint64_t KeyHash(std::string_view key) {
    return std::hash<std::string_view>()(key);
}

}  // namespace tarn::platform

#endif
