/*
 * Checks the string helpers for splitting, trimming, upper-casing and replacing, mostly with
 * tables of inputs and expected outputs. Small wrappers give each call a list or buffer of its own
 * and return plain C++ values. Output buffers are filled with 'X' beforehand, so a missing
 * terminator would show. Sizes count bytes including the terminator, and the tight ones are chosen
 * to hit the exact limits.
 */
#include <tarn/tlibc.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Tokens(const char *text, const char *delim) {
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    // An item is put in first to show that splitting appends and does not clear the list. The loop
    // below therefore starts at 1, and the returned count must leave this item out.
    TLIBCSzListAdd(&list, "first");
    const int appended = TLIBCStrTok(text, delim, &list);
    std::vector<std::string> items;
    for (int i = 1; i < list->nCount; ++i)
        items.emplace_back(TLIBCSzListGet(list, i));
    EXPECT_EQ(appended, static_cast<int>(items.size())) << text;
    TLIBCSzListFree(list);
    return items;
}

TEST(StrTokTest, AppendsEveryPieceEmptyOnesIncluded) {
    struct Case {
        const char *text;
        const char *delim;
        std::vector<std::string> pieces;
    };
    // Each character of the delimiter text separates on its own, so n separators give n + 1
    // pieces: ",a," has two and gives "", "a" and "". An empty text is one empty piece, blanks are
    // kept, and without delimiters the text stays whole.
    const Case cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a,", ",", {"", "a", ""}},
        {"", ",", {""}},
        {"no delimiter", ",", {"no delimiter"}},
        {"a;b,c", ",;", {"a", "b", "c"}},
        {" mp3 , ogg", ",", {" mp3 ", " ogg"}},
        {"x,y", "", {"x,y"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tokens(c.text, c.delim), c.pieces) << c.text;
}

TEST(StrTokTest, RefusesNullArguments) {
    TLIBC_SZLIST *none = nullptr;
    EXPECT_EQ(TLIBCStrTok("a", ",", &none), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
}

TEST(StrTrimSpaceTest, TrimsBothEndsInPlace) {
    // The last case is a UTF-8 no-break space: only ASCII white space is trimmed, so its two bytes
    // stay.
    const std::pair<const char *, const char *> cases[] = {
        {"  a b  ", "a b"}, {"\t\r\nvalue\n", "value"},       {"", ""},
        {" \t ", ""},       {"inner  space", "inner  space"}, {"\xC2\xA0x", "\xC2\xA0x"},
    };
    for (const auto &[input, expected] : cases) {
        char buffer[64];
        // Trimming changes the text in place, so each literal is copied to a writable buffer
        // first.
        std::strcpy(buffer, input);
        // The returned pointer is the start of the buffer, so leading blanks are removed by moving
        // the text forward, not by returning a later address.
        EXPECT_EQ(TLIBCStrTrimSpace(buffer, 0), buffer);
        EXPECT_STREQ(buffer, expected) << '"' << input << '"';
    }
}

std::string Upper(const std::string &text, int size = 4096) {
    std::vector<char> out(static_cast<size_t>(size), 'X');
    const int length = TLIBCUnicodeUTF8StrUpper(text.c_str(), out.data(), size);
    // The length is in bytes, without the terminator.
    EXPECT_EQ(length, static_cast<int>(std::strlen(out.data()))) << text;
    return out.data();
}

TEST(Utf8UpperTest, MapsLatinGreekAndCyrillicLetters) {
    const std::pair<std::string, std::string> cases[] = {
        {"straße ÿ éà αβ жя", "STRAßE Ÿ ÉÀ ΑΒ ЖЯ"},
        {"abc xyz 09 _-", "ABC XYZ 09 _-"},
        {"þ ð ø ÷ µ", "Þ Ð Ø ÷ \xCE\x9C"},
        {"ā ł ő ž ŉ ı ſ", "Ā Ł Ő Ž ŉ I S"},
        {"ά έ ί ό ύ ώ ς σ ϊ ΐ", "Ά Έ Ί Ό Ύ Ώ Σ Σ Ϊ ΐ"},
        {"ѐ ё џ ѣ ґ ӂ ӏ ӑ", "Ѐ Ё Џ Ѣ Ґ Ӂ Ӏ Ӑ"},
        {"ALREADY ÉÀ ΑΒ ЖЯ", "ALREADY ÉÀ ΑΒ ЖЯ"},
        {"中文 😀", "中文 😀"},
        {"bad \xFF\xC3 byte", "BAD \xFF\xC3 BYTE"},
        {"", ""},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(Upper(input), expected) << input;
}

TEST(Utf8UpperTest, CutsOnACharacterBoundary) {
    // "éé" is four bytes: a 4-byte buffer holds one character, never a half.
    EXPECT_EQ(Upper("éé", 4), "É");
    // Four bytes of text and the terminator fill 5 exactly.
    EXPECT_EQ(Upper("éé", 5), "ÉÉ");
    EXPECT_EQ(Upper("abc", 1), "");
    // After "A" and the terminator one byte is left, too few for the two of É, so the letter is
    // dropped whole.
    EXPECT_EQ(Upper("aé", 3), "A");
    char out[4];
    // With size 0 there is no room even for the terminator, so this is an error and not an empty
    // result.
    EXPECT_EQ(TLIBCUnicodeUTF8StrUpper("x", out, 0), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
}

struct ReplaceResult {
    int count;
    std::string text;
};

ReplaceResult Replace(const char *text, const char *find, const char *replacement, int size) {
    std::vector<char> out(static_cast<size_t>(size), 'X');
    const int count = TLIBCStrReplace(text, find, replacement, out.data(), size);
    return {count, out.data()};
}

TEST(StrReplaceTest, CountsTheReplacementsThatFit) {
    struct Case {
        const char *text, *find, *replacement;
        int size;
        int count;
        const char *result;
    };
    // Inserted text is not searched again, so "x" to "xx" ends, and matches do not overlap: "aaaa"
    // holds "aa" twice. With 6 bytes, "yyy1" leaves room for one more character; a single y of the
    // second replacement is written, but it is not counted. With 9 bytes all 8 characters and the
    // terminator fit.
    const Case cases[] = {
        {"/share/Public/report", "/share/Public", "dar", 4096, 1, "dar/report"},
        {"a\"b\"", "\"", "\"\"", 4096, 2, "a\"\"b\"\""},
        {"xax", "x", "xx", 4096, 2, "xxaxx"},
        {"none here", "zz", "y", 4096, 0, "none here"},
        {"aaaa", "aa", "b", 4096, 2, "bb"},
        {"abab", "ab", "", 4096, 2, ""},
        {"x1x2", "x", "yyy", 6, 1, "yyy1y"},  // the second replacement does not fit
        {"x1x2", "x", "yyy", 9, 2, "yyy1yyy2"},
        {"abcdef", "q", "r", 4, 0, "abc"},
    };
    for (const auto &c : cases) {
        const ReplaceResult result = Replace(c.text, c.find, c.replacement, c.size);
        EXPECT_EQ(result.count, c.count) << c.text << " size " << c.size;
        EXPECT_EQ(result.text, c.result) << c.text << " size " << c.size;
    }
}

TEST(StrReplaceTest, WorksInPlaceAndRefusesAnEmptyNeedle) {
    char buffer[32] = "one two one";
    // Source and target are the same buffer and the text grows from 11 to 15 characters. Writing
    // straight over it would destroy text not yet read.
    EXPECT_EQ(TLIBCStrReplace(buffer, "one", "three", buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "three two three");
    EXPECT_EQ(TLIBCStrReplace(buffer, "", "x", buffer, sizeof buffer), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
    // A refused call leaves the buffer as it was; it is not emptied.
    EXPECT_STREQ(buffer, "three two three");
}

}  // namespace
