/*
 * Checks the three MurmurHash3 functions against known answers, then for independence from key
 * alignment and for their handling of a negative length. The tests loop over one table that pairs
 * a function with its output width and expected value. Results go into zeroed 16-byte buffers, so
 * the 4-byte variant can share the full-width comparison.
 */
#include <tarnreport/hashing.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using HashFunction = void (*)(const void *key, int len, uint32_t seed, void *out);

struct Variant {
    const char *name;
    HashFunction hash;
    int outputBytes;
    uint32_t verification;
};

const Variant kVariants[] = {
    {"x86_32", MurmurHash3_x86_32, 4, 0xB0F57EE3},
    {"x86_128", MurmurHash3_x86_128, 16, 0xB3ECE62A},
    {"x64_128", MurmurHash3_x64_128, 16, 0x6384BA69},
};

// The published check of an implementation: keys {}, {0}, {0, 1}, ... {0, ..., 254} hashed with
// seed 256 - length, the 256 results concatenated and hashed with seed 0; the first four bytes
// of that, little-endian, are the variant's verification value. It covers every tail length
// and the body loop of each variant.
uint32_t VerificationValue(const Variant &variant) {
    std::vector<unsigned char> key(256);
    std::vector<unsigned char> results(256 * variant.outputBytes);
    for (int length = 0; length < 256; ++length) {
        key[length] = static_cast<unsigned char>(length);
        // The hash reads the bytes before the one just set: at length 2 the key is {0, 1} and the
        // seed 254.
        variant.hash(key.data(), length, 256 - length,
                     results.data() + length * variant.outputBytes);
    }
    unsigned char final[16] = {};
    variant.hash(results.data(), static_cast<int>(results.size()), 0, final);
    // Widening comes before the shift because a byte promoted to int and shifted by 24 could reach
    // the sign bit.
    return uint32_t{final[0]} | uint32_t{final[1]} << 8 | uint32_t{final[2]} << 16 |
           uint32_t{final[3]} << 24;
}

TEST(MurmurHash3Test, MatchesThePublishedVerificationValues) {
    for (const Variant &variant : kVariants) {
        EXPECT_EQ(VerificationValue(variant), variant.verification) << variant.name;
    }
}

TEST(MurmurHash3Test, HashesAKeyAtAnyAlignmentAlike) {
    std::vector<unsigned char> storage(64 + 8);
    for (size_t i = 0; i < storage.size(); ++i)
        storage[i] = static_cast<unsigned char>(i * 37 + 11);
    for (const Variant &variant : kVariants) {
        unsigned char aligned[16] = {};
        // The reference bytes need their own buffer, as the loop overwrites storage. 61 bytes
        // leave a tail for both block sizes (15 * 4 + 1 and 3 * 16 + 13), and the last shift ends
        // at 7 + 61 = 68 of 72 bytes.
        std::vector<unsigned char> copy(storage.begin() + 1, storage.begin() + 1 + 61);
        variant.hash(copy.data(), 61, 7, aligned);
        for (size_t shift = 1; shift < 8; ++shift) {
            std::memmove(storage.data() + shift, copy.data(), copy.size());
            unsigned char shifted[16] = {};
            variant.hash(storage.data() + shift, 61, 7, shifted);
            EXPECT_EQ(std::memcmp(aligned, shifted, sizeof aligned), 0)
                << variant.name << " at offset " << shift;
        }
    }
}

TEST(MurmurHash3Test, NegativeLengthHashesNoBytes) {
    const unsigned char key[4] = {1, 2, 3, 4};
    for (const Variant &variant : kVariants) {
        unsigned char empty[16] = {};
        unsigned char negative[16] = {};
        variant.hash(key, 0, 99, empty);
        // MurmurHash3 mixes the length into its result, so the outputs match if -5 counts as 0
        // there too.
        variant.hash(key, -5, 99, negative);
        EXPECT_EQ(std::memcmp(empty, negative, sizeof empty), 0) << variant.name;
    }
}

}  // namespace
