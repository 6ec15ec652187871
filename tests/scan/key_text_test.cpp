/*
 * Checks the conversion between numeric keys and their zero-filled text in both directions. Fixed
 * cases cover the borders, random keys are compared with snprintf, and a further case keeps byte
 * order equal to numeric order.
 */
#include "scan/key_text.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tarn::scan {
namespace {

// From ten to the fifteenth on, the text simply grows, up to 20 digits.
TEST(KeyTextTest, FillsToFifteenDigitsBelowTenToTheFifteen) {
    const struct {
        uint64_t key;
        const char *text;
    } cases[] = {
        {0, "000000000000000"},
        {1, "000000000000001"},
        {42, "000000000000042"},
        {99999999u, "000000099999999"},
        {100000000u, "000000100000000"},
        {123456789012345u, "123456789012345"},
        {907050301020406u, "907050301020406"},
        {4294967295u, "000004294967295"},
        {999999999999999u, "999999999999999"},
        {1000000000000000u, "1000000000000000"},
        {UINT64_MAX, "18446744073709551615"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KeyText(c.key), c.text) << c.key;
        uint64_t parsed = 7;
        EXPECT_TRUE(ParseKeyText(c.text, parsed)) << c.text;
        EXPECT_EQ(parsed, c.key);
    }
}

// Every digit position against the C library's formatting, over keys of every width.
TEST(KeyTextTest, MatchesZeroFilledDecimalFormatting) {
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(20240612);
    for (int i = 0; i < 200000; ++i) {
        // Without the shift nearly every key would have 19 or 20 digits.
        const uint64_t key = random() >> (random() % 64);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%015" PRIu64, key);
        ASSERT_EQ(KeyText(key), expected) << key;
    }
}

// Beyond the limit this breaks: "1000000000000000" sorts before "999999999999999".
TEST(KeyTextTest, ByteOrderIsNumericOrderBelowTenToTheFifteen) {
    const uint64_t ascending[] = {0, 1, 2, 9, 10, 99, 4294967295u, 4294967296u, 999999999999999u};
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
        EXPECT_LT(KeyText(ascending[i - 1]), KeyText(ascending[i])) << ascending[i];
    }
}

TEST(KeyTextTest, ParseAcceptsTheStoredTerminatorAndRefusesAnythingElse) {
    uint64_t key = 0;
    // The explicit length keeps the terminator in the string.
    EXPECT_TRUE(ParseKeyText(std::string("000000000000027\0", 16), key));
    EXPECT_EQ(key, 27u);

    // One terminator at the end is allowed, but not two, nor one inside. The literal is split
    // because "\03" would be a single octal escape.
    const std::string refused[] = {
        "",
        std::string("\0", 1),
        std::string("12\0\0", 4),
        std::string("12\0"
                    "3",
                    4),
        "-1",
        "+1",
        " 1",
        "1 ",
        "12a",
        "0x10",
        "18446744073709551616",
        "000000000000000000001",
    };
    for (const auto &text : refused) {
        key = 5;
        EXPECT_FALSE(ParseKeyText(text, key)) << text;
        EXPECT_EQ(key, 5u) << "key untouched on failure";
    }
}

}  // namespace
}  // namespace tarn::scan
