// UTF-8 to UTF-16LE: valid text, every kind of byte that is not UTF-8, and sequences split
// between two reads.
#include <string>
#include <vector>

#include "render/utf16le.h"
#include "support/test_env.h"

namespace tarn::render {
namespace {

// UTF-16LE bytes of the code units.
std::string Units(std::initializer_list<uint32_t> units) {
    std::string out;
    for (const uint32_t unit : units) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

std::string Convert(const std::string &bytes) {
    std::string out;
    EXPECT_EQ(AppendUtf16le(bytes, true, out), bytes.size());
    return out;
}

TEST(Utf16leTest, ConvertsValidTextAndReplacesWhatIsNotUtf8) {
    const uint32_t r = 0xFFFD;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"a\tb", Units({'a', '\t', 'b'})},
        {std::string("a\0b", 3), Units({'a', 0, 'b'})},
        {"\xC3\xBC", Units({0xFC})},                      // ü
        {"\xE6\x97\xA5", Units({0x65E5})},                // 日
        {"\xEF\xBB\xBF", Units({0xFEFF})},                // a byte-order mark in the text
        {"\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},    // U+1F600, a surrogate pair
        {"\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},    // U+10FFFF, the last code point
        {"\xDF\xBF\xE0\xA0\x80", Units({0x7FF, 0x800})},  // the two-to-three byte boundary
        {"\xFF", Units({r})},                             // never in UTF-8
        {"a\xFE"
         "b",
         Units({'a', r, 'b'})},
        {"\x80", Units({r})},  // a stray continuation byte
        {"\xC3\xBC\xBC", Units({0xFC, r})},
        {"\xC0\xAF", Units({r, r})},  // an overlong "/"
        {"\xC1\xBF", Units({r, r})},
        {"\xE0\x80\xAF", Units({r, r, r})},         // overlong, three bytes
        {"\xF0\x80\x80\xAF", Units({r, r, r, r})},  // overlong, four bytes
        {"\xED\xA0\x80", Units({r, r, r})},         // a surrogate written as UTF-8
        {"\xF4\x90\x80\x80", Units({r, r, r, r})},  // above U+10FFFF
        {"\xF5\x80", Units({r, r})},
        // A cut sequence is one replacement; the byte that cut it is read anew.
        {"\xE6\x97"
         "a",
         Units({r, 'a'})},
        {"\xF0\x9F\x98"
         "a",
         Units({r, 'a'})},
        {"\xE6\x97\xC3\xBC", Units({r, 0xFC})},
        {"\xE6\x97", Units({r})},
        {"\xF0\x9F", Units({r})},
    };
    for (const auto &[in, expected] : cases) {
        EXPECT_EQ(Convert(in), expected) << testing::PrintToString(in);
    }
}

TEST(Utf16leTest, SequenceCutByTheEndOfAReadWaitsForItsLastBytes) {
    const std::string text = "a\xF0\x9F\x98\x80\xE6\x97\xA5\xC3\xBC";
    const std::string whole = Convert(text);
    // Every split of the text into two reads gives the same units as one read.
    for (std::size_t split = 0; split <= text.size(); ++split) {
        std::string pending = text.substr(0, split);
        std::string out;
        pending.erase(0, AppendUtf16le(pending, false, out));
        pending += text.substr(split);
        EXPECT_EQ(AppendUtf16le(pending, true, out), pending.size());
        EXPECT_EQ(out, whole) << "split at " << split;
    }
    // An invalid byte does not wait: only a sequence that may still complete does.
    std::string out;
    EXPECT_EQ(AppendUtf16le("a\xE6\x97", false, out), 1u);
    EXPECT_EQ(AppendUtf16le("a\xE6"
                            "b",
                            false, out),
              3u);
    EXPECT_EQ(AppendUtf16le("\xE6\x97\xFF", false, out), 3u);
}

}  // namespace
}  // namespace tarn::render
