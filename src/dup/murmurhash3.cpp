// MurmurHash3 (Austin Appleby, public domain), written from the published algorithm. Key words
// are loaded with memcpy, so keys need no alignment, and read little-endian, so a hash of the
// same bytes is the same on every machine. Results are stored as the reference stores them: as
// native words.
#include "dup/murmurhash3.h"

#include <cstring>

#include <tarnreport/hashing.h>

namespace tarn::dup {

namespace {

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// The bytes 01 00 00 00 load as 1 on either byte order: a big-endian machine copies them as
// 0x01000000, and the swap turns that back.
uint32_t LoadLittleEndian32(const unsigned char *bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return kBigEndian ? __builtin_bswap32(word) : word;
}

uint64_t LoadLittleEndian64(const unsigned char *bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return kBigEndian ? __builtin_bswap64(word) : word;
}

// The word count is deduced from the braced list, so four 32-bit words and two 64-bit words both
// write 16 bytes. Copying with memcpy lets out have any alignment.
template <typename Word, std::size_t kCount>
void StoreWords(const Word (&words)[kCount], void *out) {
    std::memcpy(out, words, sizeof words);
}

// r must lie between 1 and 31: with 0 the right shift would be by the full width, which is
// undefined.
constexpr uint32_t Rotl32(uint32_t x, int r) {
    return (x << r) | (x >> (32 - r));
}
constexpr uint64_t Rotl64(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

// Each step can be undone (a shifted xor, or a multiplication by an odd number modulo 2^32), so
// different inputs stay different. Zero stays zero.
constexpr uint32_t FinalMix32(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

constexpr uint64_t FinalMix64(uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

// The last bytes of a key, fewer than one block, zero-padded to a block so that its words load
// like the body's: the reference adds tail bytes into words in the same places. A word of the
// tail is mixed only when the tail reaches into it.
template <std::size_t kBlock>
struct Tail {
    unsigned char bytes[kBlock] = {};
    std::size_t length = 0;
};

// With 16-byte blocks, a length of 21 gives a tail of 5 bytes copied from offset 16, followed by
// 11 zeros. A length that is a multiple of the block gives an empty tail and skips the copy, so a
// null pointer with length 0 never reaches memcpy.
template <std::size_t kBlock>
Tail<kBlock> ZeroPaddedTail(const unsigned char *data, std::size_t length) {
    Tail<kBlock> tail;
    tail.length = length % kBlock;
    if (tail.length > 0)
        std::memcpy(tail.bytes, data + length - tail.length, tail.length);
    return tail;
}

namespace x86_32 {

constexpr uint32_t kC1 = 0xcc9e2d51;
constexpr uint32_t kC2 = 0x1b873593;

constexpr uint32_t MixWord(uint32_t k) {
    return Rotl32(k * kC1, 15) * kC2;
}

}  // namespace x86_32

namespace x86_128 {

constexpr uint32_t kC1 = 0x239b961b;
constexpr uint32_t kC2 = 0xab0e9789;
constexpr uint32_t kC3 = 0x38b34ae5;
constexpr uint32_t kC4 = 0xa1e38b93;

// A zero word mixes to zero in this function and in the three below, so zero padding that fills a
// whole word would leave its lane unchanged.
constexpr uint32_t MixK1(uint32_t k) {
    return Rotl32(k * kC1, 15) * kC2;
}
constexpr uint32_t MixK2(uint32_t k) {
    return Rotl32(k * kC2, 16) * kC3;
}
constexpr uint32_t MixK3(uint32_t k) {
    return Rotl32(k * kC3, 17) * kC4;
}
constexpr uint32_t MixK4(uint32_t k) {
    return Rotl32(k * kC4, 18) * kC1;
}

// Four 32-bit lanes start from the same seed and take one word each from a 16-byte block. The
// tail, the length and the final mixing follow in that order, and out must have room for 16 bytes.
void Hash(const unsigned char *data, std::size_t length, uint32_t seed, void *out) {
    constexpr std::size_t kBlock = 16;
    uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;
    const std::size_t bodyLength = length - length % kBlock;
    for (std::size_t at = 0; at < bodyLength; at += kBlock) {
        h1 ^= MixK1(LoadLittleEndian32(data + at));
        // The lanes are updated in sequence: h1 adds the h2 left by the previous block, while h4
        // below adds the h1 already updated in this one. Reordering these statements changes the
        // hash.
        h1 = Rotl32(h1, 19) + h2;
        h1 = h1 * 5 + 0x561ccd1b;
        h2 ^= MixK2(LoadLittleEndian32(data + at + 4));
        h2 = Rotl32(h2, 17) + h3;
        h2 = h2 * 5 + 0x0bcaa747;
        h3 ^= MixK3(LoadLittleEndian32(data + at + 8));
        h3 = Rotl32(h3, 15) + h4;
        h3 = h3 * 5 + 0x96cd1c35;
        h4 ^= MixK4(LoadLittleEndian32(data + at + 12));
        h4 = Rotl32(h4, 13) + h1;
        h4 = h4 * 5 + 0x32ac3b17;
    }

    const auto tail = ZeroPaddedTail<kBlock>(data, length);
    // A tail of 9 bytes reaches words 0 to 2, so h3, h2 and h1 are mixed and h4 is left alone. The
    // ninth byte becomes the low byte of the third word.
    if (tail.length > 12)
        h4 ^= MixK4(LoadLittleEndian32(tail.bytes + 12));
    if (tail.length > 8)
        h3 ^= MixK3(LoadLittleEndian32(tail.bytes + 8));
    if (tail.length > 4)
        h2 ^= MixK2(LoadLittleEndian32(tail.bytes + 4));
    if (tail.length > 0)
        h1 ^= MixK1(LoadLittleEndian32(tail.bytes));

    // Only the low 32 bits of the length enter the hash; lengths that come from KeyLength fit in
    // them.
    const auto length32 = static_cast<uint32_t>(length);
    h1 ^= length32;
    h2 ^= length32;
    h3 ^= length32;
    h4 ^= length32;
    // h1 gathers the other three lanes and is then added back to them, so each lane depends on all
    // four. The same exchange after FinalMix32 spreads the finished lanes once more.
    h1 += h2 + h3 + h4;
    h2 += h1;
    h3 += h1;
    h4 += h1;
    h1 = FinalMix32(h1);
    h2 = FinalMix32(h2);
    h3 = FinalMix32(h3);
    h4 = FinalMix32(h4);
    h1 += h2 + h3 + h4;
    h2 += h1;
    h3 += h1;
    h4 += h1;
    StoreWords({h1, h2, h3, h4}, out);
}

}  // namespace x86_128

namespace x64_128 {

constexpr uint64_t kC1 = 0x87c37b91114253d5ULL;
constexpr uint64_t kC2 = 0x4cf5ad432745937fULL;

constexpr uint64_t MixK1(uint64_t k) {
    return Rotl64(k * kC1, 31) * kC2;
}
constexpr uint64_t MixK2(uint64_t k) {
    return Rotl64(k * kC2, 33) * kC1;
}

// Two 64-bit lanes take 8 bytes each from a block. The 32-bit seed is widened with zeros into
// both, and the result differs from that of the x86_128 variant for the same key.
void Hash(const unsigned char *data, std::size_t length, uint32_t seed, void *out) {
    constexpr std::size_t kBlock = 16;
    uint64_t h1 = seed, h2 = seed;
    const std::size_t bodyLength = length - length % kBlock;
    for (std::size_t at = 0; at < bodyLength; at += kBlock) {
        h1 ^= MixK1(LoadLittleEndian64(data + at));
        h1 = Rotl64(h1, 27) + h2;
        h1 = h1 * 5 + 0x52dce729;
        h2 ^= MixK2(LoadLittleEndian64(data + at + 8));
        // Adds the h1 just updated from this block, whereas h1 above added the h2 of the previous
        // one.
        h2 = Rotl64(h2, 31) + h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const auto tail = ZeroPaddedTail<kBlock>(data, length);
    if (tail.length > 8)
        h2 ^= MixK2(LoadLittleEndian64(tail.bytes + 8));
    if (tail.length > 0)
        h1 ^= MixK1(LoadLittleEndian64(tail.bytes));

    // Zero padding hides where a key ends: one byte 61 and the two bytes 61 00 leave the same
    // lanes up to here. The length is what tells them apart.
    h1 ^= length;
    h2 ^= length;
    h1 += h2;
    h2 += h1;
    h1 = FinalMix64(h1);
    h2 = FinalMix64(h2);
    h1 += h2;
    h2 += h1;
    StoreWords({h1, h2}, out);
}

}  // namespace x64_128

// The exported functions take the reference's signed length; a negative one hashes nothing.
std::size_t KeyLength(int len) {
    // The sign is tested before the cast, because -1 converted directly would become the largest
    // std::size_t and the loops would run far past the key.
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

}  // namespace

// For 6 bytes the loop mixes bytes 0 to 3, and the tail holds bytes 4 and 5 with two zeros after
// them. An empty key reads nothing and returns the final mix of the seed alone, which is 0 for
// seed 0.
uint32_t Murmur3x86_32(const void *key, std::size_t length, uint32_t seed) {
    constexpr std::size_t kBlock = 4;
    const auto *data = static_cast<const unsigned char *>(key);
    uint32_t h1 = seed;
    const std::size_t bodyLength = length - length % kBlock;
    for (std::size_t at = 0; at < bodyLength; at += kBlock) {
        h1 ^= x86_32::MixWord(LoadLittleEndian32(data + at));
        h1 = Rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    const auto tail = ZeroPaddedTail<kBlock>(data, length);
    // Unlike a body word, the tail word gets no rotation or multiply-and-add of h1 after it.
    if (tail.length > 0)
        h1 ^= x86_32::MixWord(LoadLittleEndian32(tail.bytes));

    h1 ^= static_cast<uint32_t>(length);
    return FinalMix32(h1);
}

}  // namespace tarn::dup

extern "C" {

// Writes 4 bytes to out, while the two 128-bit functions below write 16.
void MurmurHash3_x86_32(const void *key, int len, uint32_t seed, void *out) {
    const uint32_t hash = tarn::dup::Murmur3x86_32(key, tarn::dup::KeyLength(len), seed);
    std::memcpy(out, &hash, sizeof hash);
}

void MurmurHash3_x86_128(const void *key, int len, uint32_t seed, void *out) {
    tarn::dup::x86_128::Hash(static_cast<const unsigned char *>(key), tarn::dup::KeyLength(len),
                             seed, out);
}

void MurmurHash3_x64_128(const void *key, int len, uint32_t seed, void *out) {
    tarn::dup::x64_128::Hash(static_cast<const unsigned char *>(key), tarn::dup::KeyLength(len),
                             seed, out);
}

}  // extern "C"
