// The escapers, as tables of inputs and the texts and results they must give.
#include <cstring>
#include <string>
#include <vector>

#include <tarnreport/rendering.h>

#include "support/test_env.h"

namespace tarn::test {
namespace {

using Messages = std::vector<std::string>;

// What one call gives: its result and the output text.
struct Outcome {
    int result;
    std::string text;
    bool operator==(const Outcome &other) const {
        return result == other.result && text == other.text;
    }
};

std::ostream &operator<<(std::ostream &out, const Outcome &outcome) {
    return out << "{" << outcome.result << ", \"" << outcome.text << "\"}";
}

constexpr int kRoomy = 16384;

std::string Repeat(const std::string &text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

class EscapingTest : public TarnTest {};

Outcome EscString(const std::string &in, const char *find, const char *replace, int size = kRoomy) {
    std::vector<char> out(static_cast<size_t>(size) + 1, '\0');
    const int result = TarnDarEscString(in.c_str(), out.data(), size, find, replace);
    return {result, out.data()};
}

TEST_F(EscapingTest, EscStringReplacesEveryOccurrenceOnceWithinItsWorkingSpace) {
    struct Case {
        std::string in;
        const char *find;
        const char *replace;
        int size;
        Outcome expected;
    };
    const std::string x4000(4000, 'x');
    const std::vector<Case> cases = {
        {"a\"b\"c", "\"", "\"\"", kRoomy, {0, "a\"\"b\"\"c"}},
        {"plain", "\"", "\"\"", kRoomy, {0, "plain"}},
        // A replacement holding the needle is not scanned again.
        {"axbxx", "x", "xx", kRoomy, {0, "axxbxxxx"}},
        {"abcabc", "bc", "", kRoomy, {0, "aa"}},
        {"aaaa", "aa", "b", kRoomy, {0, "bb"}},
        {"abc", "abc", "xyz", kRoomy, {0, "xyz"}},
        {"abc", "zz", "y", kRoomy, {0, "abc"}},
        // An empty needle replaces nothing.
        {"abc", "", "y", kRoomy, {0, "abc"}},
        // The output is cut to its size; that is no failure.
        {"abcdef", "b", "BB", 4, {0, "aBB"}},
        {"abcdef", "b", "BB", 1, {0, ""}},
        // The working space holds 4095 bytes: the 96th replacement would not fit, and the
        // later occurrences stay as they were.
        {x4000, "x", "xy", kRoomy, {0, Repeat("xy", 95) + std::string(3905, 'x')}},
        {std::string(4095, 'x'), "x", "xy", kRoomy, {0, std::string(4095, 'x')}},
        // A longer input is cut to the working space first.
        {std::string(5000, 'a'), "b", "c", kRoomy, {0, std::string(4095, 'a')}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(EscString(c.in, c.find, c.replace, c.size), c.expected)
            << c.in.substr(0, 40) << " / " << c.find << " -> " << c.replace;
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(EscapingTest, FormatCsvStringDoublesEveryDoubleQuote) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\"b\"c", "a\"\"b\"\"c"}, {"no quotes", "no quotes"},       {"\"", "\"\""},
        {"\"\"", "\"\"\"\""},       {"it's \\ fine", "it's \\ fine"},
    };
    for (const auto &[in, expected] : cases) {
        char out[64] = "";
        EXPECT_EQ(TarnDarFormatCsvString(in.c_str(), out, sizeof out), 0) << in;
        EXPECT_EQ(std::string(out), expected) << in;
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(EscapingTest, CsvCellIsQuotedAndNeverAFormula) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a,b\r\nc", "\"a,b\r\nc\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@cmd", "\"'@cmd\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"\"=x", "\"\"\"=x\""},
        {"/srv/a=b", "\"/srv/a=b\""},
        {"\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
    };
    for (const auto &[in, expected] : cases)
        EXPECT_EQ(CsvCell(in), expected) << in;
}

Outcome EscChar(const std::string &in, char c, int size) {
    std::vector<char> out(static_cast<size_t>(size) + 1, '\0');
    const int result = TarnDarEscChar(in.c_str(), out.data(), size, c);
    return {result, out.data()};
}

TEST_F(EscapingTest, EscCharPutsABackslashBeforeEachOccurrenceWhileItFits) {
    struct Case {
        std::string in;
        char c;
        int size;
        Outcome expected;
        Messages messages;
    };
    const std::vector<Case> cases = {
        {"abc", '\'', 64, {0, "abc"}, {}},
        {"a'b", '\'', 64, {0, "a\\'b"}, {}},
        {"''", '\'', 64, {0, "\\'\\'"}, {}},
        {"a\\b", '\\', 64, {0, "a\\\\b"}, {}},
        // ab, the escape and the terminator need 5 bytes.
        {"ab'", '\'', 4, {-1, ""}, {"not enought space"}},
        {"ab'", '\'', 5, {0, "ab\\'"}, {}},
        // The second escape does not fit: the output keeps the first.
        {"a'b'c", '\'', 5, {-1, "a\\'"}, {"not enought space"}},
        // The text behind the last occurrence is cut to fit.
        {"a'b'cdef", '\'', 8, {0, "a\\'b\\'c"}, {}},
        {"abcdef", '\'', 4, {0, "abc"}, {}},
        // The terminator is not a character of the text.
        {"abc", '\0', 64, {0, "abc"}, {}},
        // A byte above 127 is a character like any other.
        {"\xC3\xBC", '\xBC', 64, {0, "\xC3\\\xBC"}, {}},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(EscChar(c.in, c.c, c.size), c.expected) << c.in << " size " << c.size;
        EXPECT_EQ(log.messages(), c.messages) << c.in;
    }
}

TEST_F(EscapingTest, EncodeJsStringEscapesForAQuotedScriptString) {
    struct Case {
        std::string in;
        int size;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        // The backslash goes first, so the escapes of the quotes are not doubled.
        {"a'b\\c", kRoomy, {0, "a\\'b\\\\c"}},
        {"say \"hi\"", kRoomy, {0, "say \\\"hi\\\""}},
        {"\\'", kRoomy, {0, "\\\\\\'"}},
        {"plain.txt", kRoomy, {0, "plain.txt"}},
        {"two\nlines\r\nhere", kRoomy, {0, "two lines  here"}},
        // No name can end the script element or open a tag.
        {"</script><script>alert(1)</script>",
         kRoomy,
         {0, "\\x3C/script\\x3E\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E"}},
        {"a<!--b", kRoomy, {0, "a\\x3C!--b"}},
        {"\\x3C<", kRoomy, {0, "\\\\x3C\\x3C"}},
        // A cut output ends between escapes: never with a backslash that would escape the
        // closing quote, nor inside \x3C.
        {"ab'cd", 4, {0, "ab"}},
        {"ab'cd", 5, {0, "ab\\'"}},
        {"a\\", 3, {0, "a"}},
        {"a<b", 4, {0, "a"}},
        {"a<b", 5, {0, "a"}},
        {"a<b", 6, {0, "a\\x3C"}},
        {"a<b", 7, {0, "a\\x3Cb"}},
        {"abc", 1, {0, ""}},
    };
    for (const Case &c : cases) {
        std::string in = c.in;
        std::vector<char> out(static_cast<size_t>(c.size) + 1, '\0');
        const int result = TarnDarEncodeJsString(in.data(), out.data(), c.size);
        EXPECT_EQ((Outcome{result, out.data()}), c.expected) << c.in << " size " << c.size;
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(EscapingTest, EncodeJsStringFlattensLineBreaksInTheCallersText) {
    char in[] = "first\nsecond\rthird";
    char out[64] = "";
    ASSERT_EQ(TarnDarEncodeJsString(in, out, sizeof out), 0);
    EXPECT_STREQ(out, "first second third");
    EXPECT_STREQ(in, "first second third");
}

TEST_F(EscapingTest, EncodeJsStringRefusesEscapesBeyondItsWorkingSpace) {
    // 3000 "<" escape to 12000 bytes, more than the 8191 the working space holds.
    std::string in(3000, '<');
    char out[16] = "untouched";
    EXPECT_EQ(TarnDarEncodeJsString(in.data(), out, sizeof out), -1);
    EXPECT_STREQ(out, "untouched");
    EXPECT_EQ(log.messages(), Messages{"escape file failed, file=" + in});

    // 4096 quotes double to 8192 bytes: one more than fits with the terminator. (The log line
    // is cut to its 4096 bytes, its location tail kept.)
    log.clear();
    std::string quotes(4096, '\'');
    EXPECT_EQ(TarnDarEncodeJsString(quotes.data(), out, sizeof out), -1);
    ASSERT_EQ(log.records().size(), 1u);
    const std::string tail = log.records()[0].text.substr(log.messages()[0].size());
    EXPECT_EQ(tail.rfind(" (escaping.cpp:", 0), 0u) << tail;
    EXPECT_EQ(log.messages()[0],
              ("escape file failed, file=" + quotes).substr(0, 4095 - tail.size()));

    log.clear();
    std::string fits(4095, '\'');
    std::vector<char> big(9000, '\0');
    EXPECT_EQ(TarnDarEncodeJsString(fits.data(), big.data(), 9000), 0);
    EXPECT_EQ(std::strlen(big.data()), 8190u);
}

TEST_F(EscapingTest, UrlEncodeKeepsPathCharactersAndEncodesEveryOtherByte) {
    struct Case {
        std::string in;
        int size;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"/data/a b/\xC3\xBC.txt", 64, {0, "/data/a%20b/%C3%BC.txt"}},
        {"AZaz09-._/", 64, {0, "AZaz09-._/"}},
        {"~!*'()%+&=?#", 64, {0, "%7E%21%2A%27%28%29%25%2B%26%3D%3F%23"}},
        {"\xFF\x01", 64, {0, "%FF%01"}},
        // The terminator must fit as well: the output stops behind the last whole encoding.
        {"/data/a b/\xC3\xBC.txt", 22, {-1, "/data/a%20b/%C3%BC.tx"}},
        {"/data/a b/\xC3\xBC.txt", 23, {0, "/data/a%20b/%C3%BC.txt"}},
        {"a b", 4, {-1, "a"}},
        {"a b", 5, {-1, "a%20"}},
        {"a b", 6, {0, "a%20b"}},
        {"a", 1, {-1, ""}},
    };
    for (const Case &c : cases) {
        std::vector<char> out(static_cast<size_t>(c.size) + 1, 'Z');
        const int result = TarnDarURLEncode(c.in.c_str(), out.data(), c.size);
        out[static_cast<size_t>(c.size)] = '\0';
        EXPECT_EQ((Outcome{result, out.data()}), c.expected) << c.in << " size " << c.size;
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(EscapingTest, BadParametersFailWithoutTouchingTheOutput) {
    char empty[] = "";
    // A refused call must not flatten the caller's line break either.
    char text[] = "a'b\n";
    struct Case {
        const char *name;
        int result;
        Messages messages;
        std::string output;
    };
    std::vector<Case> cases;
    auto run = [&](const char *name, auto call, const Messages &messages,
                   const std::string &output = "untouched") {
        char out[16] = "untouched";
        log.clear();
        const int result = call(out);
        EXPECT_EQ(result, -1) << name;
        EXPECT_EQ(log.messages(), messages) << name;
        EXPECT_EQ(std::string(out), output) << name;
    };
    const Messages bad = {"bad parameter"};
    run(
        "esc string null in",
        [](char *out) { return TarnDarEscString(nullptr, out, 16, "a", "b"); }, bad);
    run(
        "esc string empty in",
        [&](char *out) { return TarnDarEscString(empty, out, 16, "a", "b"); }, bad);
    run(
        "esc string null out",
        [&](char *) { return TarnDarEscString(text, nullptr, 16, "a", "b"); }, bad);
    run(
        "esc string size 0", [&](char *out) { return TarnDarEscString(text, out, 0, "a", "b"); },
        bad);
    run(
        "esc string size -1", [&](char *out) { return TarnDarEscString(text, out, -1, "a", "b"); },
        bad);
    run(
        "esc string null find",
        [&](char *out) { return TarnDarEscString(text, out, 16, nullptr, "b"); }, bad);
    run(
        "esc string null replace",
        [&](char *out) { return TarnDarEscString(text, out, 16, "a", nullptr); }, bad);
    run(
        "csv empty in", [&](char *out) { return TarnDarFormatCsvString(empty, out, 16); }, bad);
    run(
        "esc char null in", [](char *out) { return TarnDarEscChar(nullptr, out, 16, '\''); }, bad);
    run(
        "esc char empty in", [&](char *out) { return TarnDarEscChar(empty, out, 16, '\''); }, bad);
    run(
        "esc char null out", [&](char *) { return TarnDarEscChar(text, nullptr, 16, '\''); }, bad);
    run(
        "esc char size 0", [&](char *out) { return TarnDarEscChar(text, out, 0, '\''); }, bad);
    run(
        "js null in", [](char *out) { return TarnDarEncodeJsString(nullptr, out, 16); }, bad);
    run(
        "js empty in", [&](char *out) { return TarnDarEncodeJsString(empty, out, 16); }, bad);
    run(
        "js null out", [&](char *) { return TarnDarEncodeJsString(text, nullptr, 16); }, bad);
    run(
        "js size 0", [&](char *out) { return TarnDarEncodeJsString(text, out, 0); }, bad);
    // The URL encoder fails silently; a negative size empties the output.
    run("url null in", [](char *out) { return TarnDarURLEncode(nullptr, out, 16); }, {});
    run("url empty in", [&](char *out) { return TarnDarURLEncode(empty, out, 16); }, {});
    run("url null out", [&](char *) { return TarnDarURLEncode(text, nullptr, 16); }, {});
    run("url size 0", [&](char *out) { return TarnDarURLEncode(text, out, 0); }, {});
    run(
        "url size -1", [&](char *out) { return TarnDarURLEncode(text, out, -1); }, {}, "");
    EXPECT_STREQ(text, "a'b\n");
}

}  // namespace
}  // namespace tarn::test
