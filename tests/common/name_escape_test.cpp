// Names in the tool's text output: one entry per line whatever bytes a name holds, as ls -b.
#include "common/name_escape.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeNameTest, WritesNamesAsLsDashB) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"a b", "a\\ b"},
        {"new\nline", "new\\nline"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {"q'\"", "q'\""},
        {"</script>", "</script>"},
        {std::string("\x01\x7f", 2), "\\001\\177"},
        {"\xff\xfe", "\\377\\376"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},       // valid UTF-8 stays
        {"\xc3", "\\303"},                    // cut sequence
        {"\xc0\xaf", "\\300\\257"},           // overlong "/"
        {"\xed\xa0\x80", "\\355\\240\\200"},  // surrogate
        {"\xc2\x85", "\\302\\205"},           // C1 control (NEL)
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // Bidirectional controls and separators would reorder or break the line shown.
        {"rlo\xe2\x80\xaetxt.exe", "rlo\\342\\200\\256txt.exe"},         // U+202E
        {"\xe2\x80\xaa", "\\342\\200\\252"},                             // U+202A
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\342\\201\\246\\342\\201\\251"},  // U+2066, U+2069
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\342\\200\\250\\342\\200\\251"},  // U+2028, U+2029
        {"\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},  // their neighbours stay
    };
    for (const auto &test : cases)
        EXPECT_EQ(tarn::EscapeName(test.name), test.shown) << test.shown;
}

}  // namespace
