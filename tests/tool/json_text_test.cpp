// JSON text of the tool's --json output: names that are not valid UTF-8 still give valid JSON,
// with U+FFFD in place of each byte that is not, and their exact bytes in a _base64 member.
#include "text/json_text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using tarn::tool::IsValidUtf8;
using tarn::tool::JsonString;

TEST(JsonTextTest, EscapesTextAndReplacesBytesThatAreNotUtf8) {
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        std::string text;
        std::string json;
        bool valid;
    } cases[] = {
        {"", "\"\"", true},
        {"plain.txt", "\"plain.txt\"", true},
        {"q\"b\\s", "\"q\\\"b\\\\s\"", true},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\"", true},
        {"</script>", "\"\\u003c/script>\"", true},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\"", true},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\"", true},
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", true},
        {"\xc2\x85", "\"\xc2\x85\"", true},                         // C1 control: valid UTF-8
        {"caf\xc3", "\"caf" + fffd + "\"", false},                  // cut at the end
        {"\xc3(", "\"" + fffd + "(\"", false},                      // cut before ASCII
        {"\xc0\xaf", "\"" + fffd + fffd + "\"", false},             // overlong "/"
        {"\xed\xa0\x80", "\"" + fffd + fffd + fffd + "\"", false},  // surrogate
        {"\xf4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\"", false},  // past U+10FFFF
        {"\xff"
         "a\xfe",
         "\"" + fffd + "a" + fffd + "\"", false},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(JsonString(test.text), test.json) << test.json;
        EXPECT_EQ(IsValidUtf8(test.text), test.valid) << test.json;
    }
}

TEST(JsonTextTest, AWriterGivesTextThatIsNotUtf8ItsBytesInBase64) {
    tarn::tool::JsonWriter writer;
    writer.BeginObject().Text("name", "ok").Text("path", "a\xff").EndObject();
    EXPECT_EQ(writer.str(),
              "{\"name\":\"ok\",\"path\":\"a\xef\xbf\xbd\",\"path_base64\":\"Yf8=\"}");
}

}  // namespace
