// MurmurHash3 x86_32 over a length of any size, for the library's own hashing. For lengths up
// to INT_MAX it equals the exported MurmurHash3_x86_32.
#ifndef TARN_DUP_MURMURHASH3_H
#define TARN_DUP_MURMURHASH3_H

#include <cstddef>
#include <cstdint>

namespace tarn::dup {

[[nodiscard]] uint32_t Murmur3x86_32(const void *key, std::size_t length, uint32_t seed);

}  // namespace tarn::dup

#endif
