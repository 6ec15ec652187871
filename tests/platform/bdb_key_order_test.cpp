// The quick comparisons of table keys agree with the byte order LMDB keeps them in.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bdb_key_order.h"

namespace tarn {
namespace {

using platform::KeyBefore;
using platform::KeyCompare;

// Compares both functions with std::string_view for every ordered pair of keys, each key with
// itself included. That reference compares bytes as unsigned values and puts a prefix before the
// longer key.
TEST(BdbKeyOrderTest, AgreesWithTheByteOrderOfKeys) {
    // Lengths lie around 8 and 16 bytes, where a comparison by words changes its path. A trailing
    // zero byte must still make a key longer, and bytes from 0x80 up must sort after 0x7f, which
    // signed characters would reverse.
    const std::vector<std::string> keys = {
        "",
        "a",
        "0000000",
        "00000000",
        std::string("00000000\0", 9),
        "000000000000042",
        std::string("000000000000042\0", 16),
        "000000000000043",
        "000001000000000",
        "00000100000000a",
        "0000010\x7f",
        "0000010\x80",
        "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f",
        "\x80",
        std::string("\x80\0\0\0\0\0\0\0", 8),
        "\xff\xff\xff\xff\xff\xff\xff\xff",
        std::string("\xff\xff\xff\xff\xff\xff\xff\xff\0", 9),
        // Equal first words: the second words, whole or not, and bytes beyond them decide.
        std::string("00000000\x7f"
                    "0000000\0",
                    16),
        std::string("00000000\x80"
                    "0000000\0",
                    16),
        "0000000012345678",
        "00000000123456780",
        "0000000012345678a",
        "0000000012345678b",
        "000000001234567",
        "000000001234567\x80",
    };
    for (const std::string &a : keys) {
        for (const std::string &b : keys) {
            SCOPED_TRACE(testing::PrintToString(a) + " vs " + testing::PrintToString(b));
            EXPECT_EQ(KeyBefore(a, b), std::string_view(a) < std::string_view(b));
            const int order = std::string_view(a).compare(b);
            // Just the sign counts, as the size of a non-zero result is not fixed.
            EXPECT_EQ(KeyCompare(a, b) < 0, order < 0);
            EXPECT_EQ(KeyCompare(a, b) == 0, order == 0);
        }
    }
}

}  // namespace
}  // namespace tarn
