// Texts of the report page's data block: what a name becomes inside its script string.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "page/report_page_script.h"

namespace {

using tarn::tool::ScriptList;
using tarn::tool::ScriptString;

TEST(ReportPageScriptTest, NamesBecomeStringsThatCannotEndTheScript) {
    struct Case {
        std::string name;
        std::string script;
    };
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"plain.txt", "\"plain.txt\""},
        {"</script>", "\"\\x3C/script\\x3E\""},
        {"<!--<script>", "\"\\x3C!--\\x3Cscript\\x3E\""},
        {"it's \"q\"\\", "\"it\\'s \\\"q\\\"\\\\\""},
        {"two\nlines\r", "\"two\xE2\x90\x8Alines\xE2\x90\x8D\""},  // U+240A, U+240D
        {"tab\there\x7F", "\"tab\xE2\x90\x89here\xE2\x90\xA1\""},
        {"bad\xFF\xFE", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},            // a character cut short
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
        {"caf\xC3\xA9 \xE2\x80\xA8", "\"caf\xC3\xA9 \xE2\x80\xA8\""},
    };
    for (const Case &test : cases)
        EXPECT_EQ(ScriptString(test.name), test.script) << test.name;
}

// A path as long as a path may be, made of the characters that grow most, is escaped whole:
// it is escaped in pieces that each fit the escaper's working space, never split in a
// character.
TEST(ReportPageScriptTest, LongNamesAreEscapedWhole) {
    const std::string angles(4095, '<');
    const std::string script = ScriptString(angles);
    EXPECT_EQ(script.size(), 2 + 4 * angles.size());
    EXPECT_EQ(script.find('<'), std::string::npos);
    std::string accents;
    while (accents.size() < 4094)
        accents += "\xC3\xA9";
    EXPECT_EQ(ScriptString(accents), "\"" + accents + "\"");
}

TEST(ReportPageScriptTest, ListsSeparateTheirElementsAndNest) {
    std::string out;
    {
        ScriptList object(out, '{');
        object.Key("a").Number(1).Key("b").Nested();
        {
            ScriptList list(out);
            list.Text("x").Null().Bool(false).Signed(-2).Nested();
            ScriptList inner(out);
            inner.Number(3);
        }
        object.Key("c").Text("<");
    }
    EXPECT_EQ(out, "{\"a\":1,\"b\":[\"x\",null,false,-2,[3]],\"c\":\"\\x3C\"}");
}

}  // namespace
